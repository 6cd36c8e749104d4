#include "service/worker/state_keeper.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlen {
namespace {

constexpr Stamp kSecond = 1000;

// A worker's life as its loop tells it, and what is handed on after each step.
TEST(StateKeeper, ALifeOfSessionsFailuresAndAStop) {
  std::vector<WorkerState> reported;
  StateKeeper keeper(5, [&](const WorkerState& s) { reported.push_back(s); });
  const Stamp t0 = StampFromText("2026-12-13 08:00:00").value();

  keeper.Connecting(t0);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.back().activity, Activity::kConnecting);
  EXPECT_EQ(reported.back().since, t0);
  EXPECT_EQ(reported.back().interval, 5);

  // The connection fails: a failure, the next try after the error pause.
  keeper.Failed("DB:Unable to complete network request\n-Failed to establish a connection.",
                t0 + kSecond, t0 + kSecond);
  WorkerState s = reported.back();
  EXPECT_EQ(s.activity, Activity::kErrorPause);
  EXPECT_EQ(s.next, t0 + 32 * kSecond);
  EXPECT_EQ(s.failures, 1);
  // As the journal wrote it: one line.
  EXPECT_EQ(s.error, "DB:Unable to complete network request -Failed to establish a connection.");
  EXPECT_FALSE(s.last_session);

  // The next pass connects, and its session fails too.
  keeper.Connecting(t0 + 32 * kSecond);
  keeper.SessionBegins(t0 + 33 * kSecond);
  EXPECT_EQ(reported.back().activity, Activity::kSession);
  keeper.Failed("Http ResultCode=500", t0 + 34 * kSecond, t0 + 34 * kSecond);
  s = reported.back();
  EXPECT_EQ(s.failures, 2);
  ASSERT_TRUE(s.last_session);
  EXPECT_EQ(*s.last_session, (SessionRecord{t0 + 33 * kSecond,
                                            t0 + 34 * kSecond,
                                            SessionRecord::Outcome::kFailed,
                                            "Http ResultCode=500",
                                            {},
                                            {}}));

  // Then one succeeds: the failures end, the next session is an interval on.
  keeper.SessionBegins(t0 + 70 * kSecond);
  keeper.SessionSucceeded(t0 + 72 * kSecond);
  keeper.State().last_session->events_sent = 4;
  const size_t before = reported.size();
  keeper.PassEnded(true, false, t0 + 72 * kSecond);
  ASSERT_EQ(reported.size(), before + 1);
  s = reported.back();
  EXPECT_EQ(s.activity, Activity::kWaiting);
  EXPECT_EQ(s.next, t0 + 372 * kSecond);
  EXPECT_EQ(s.last_success, t0 + 72 * kSecond);
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.last_session->events_sent, 4);

  // Idle passes change nothing and hand nothing on.
  keeper.PassEnded(true, false, t0 + 77 * kSecond);
  keeper.PassEnded(true, false, t0 + 82 * kSecond);
  EXPECT_EQ(reported.size(), before + 1);
  EXPECT_EQ(reported.back().since, t0 + 72 * kSecond);

  // A full batch: the next session follows at once.
  keeper.SessionBegins(t0 + 372 * kSecond);
  keeper.SessionSucceeded(t0 + 373 * kSecond);
  keeper.PassEnded(true, true, t0 + 373 * kSecond);
  EXPECT_EQ(reported.back().next, t0 + 373 * kSecond);

  // A stop during a session: it ended by the stop, not as a failure.
  keeper.SessionBegins(t0 + 374 * kSecond);
  keeper.PassEnded(true, false, t0 + 375 * kSecond);
  keeper.Stopped(t0 + 375 * kSecond);
  s = reported.back();
  EXPECT_EQ(s.activity, Activity::kStopped);
  EXPECT_EQ(s.last_session->outcome, SessionRecord::Outcome::kStopped);
  EXPECT_EQ(s.last_session->start, t0 + 374 * kSecond);
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.last_success, t0 + 373 * kSecond);
}

TEST(StateKeeper, KeepsTheStateWithoutAReceiver) {
  StateKeeper keeper(1, nullptr);
  keeper.SessionBegins(1000);
  keeper.SessionSucceeded(2000);
  EXPECT_EQ(keeper.State().last_success, 2000);
}

}  // namespace
}  // namespace orlen
