#include "service/worker/state_keeper.h"

#include <gtest/gtest.h>

#include <new>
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
  keeper.SessionCompleted(t0 + 72 * kSecond);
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
  keeper.SessionCompleted(t0 + 373 * kSecond);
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
  keeper.SessionCompleted(2000);
  EXPECT_EQ(keeper.State().last_success, 2000);
}

// A session that ran through with problems is no success: the last success
// stays, the problems stay until a session runs through without them, and
// the next session is due an interval after it all the same.
TEST(StateKeeper, ASessionWithProblemsIsNoSuccess) {
  std::vector<WorkerState> reported;
  StateKeeper keeper(5, [&](const WorkerState& s) { reported.push_back(s); });
  const Stamp t0 = StampFromText("2026-12-13 08:00:00").value();
  keeper.SessionBegins(t0);
  keeper.SessionCompleted(t0 + kSecond);
  keeper.PassEnded(true, false, t0 + kSecond);

  keeper.SessionBegins(t0 + 300 * kSecond);
  keeper.SessionCompleted(t0 + 301 * kSecond, {{kProblemUsersPassedOver, "passed over 2 users"}});
  keeper.PassEnded(true, false, t0 + 301 * kSecond);
  WorkerState s = reported.back();
  EXPECT_EQ(s.last_session->outcome, SessionRecord::Outcome::kIncomplete);
  EXPECT_EQ(s.last_success, t0 + kSecond);
  EXPECT_EQ(s.problems, (std::vector<Problem>{{kProblemUsersPassedOver, "passed over 2 users"}}));
  EXPECT_EQ(s.next, t0 + 601 * kSecond);
  EXPECT_EQ(s.failures, 0);

  keeper.SessionBegins(t0 + 601 * kSecond);
  keeper.SessionCompleted(t0 + 602 * kSecond);
  keeper.PassEnded(true, false, t0 + 602 * kSecond);
  s = reported.back();
  EXPECT_EQ(s.last_session->outcome, SessionRecord::Outcome::kSucceeded);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(s.last_success, t0 + 602 * kSecond);
}

// An unchanged state is handed on again once a minute, and at once when the
// clock was set either way, so that the ages written stay fresh.
TEST(StateKeeper, HandsTheSameStateOnAgainAfterAMinuteOrAClockSet) {
  int reports = 0;
  StateKeeper keeper(5, [&](const WorkerState&) { ++reports; });
  const Stamp t0 = StampFromText("2026-12-13 08:00:00").value();
  keeper.PassEnded(false, false, t0);
  EXPECT_EQ(reports, 1);
  keeper.PassEnded(false, false, t0 + 59 * kSecond);
  EXPECT_EQ(reports, 1);
  keeper.PassEnded(false, false, t0 + 60 * kSecond);
  EXPECT_EQ(reports, 2);
  keeper.PassEnded(false, false, t0 + 60 * kSecond - 2 * 3600 * kSecond);  // set back
  EXPECT_EQ(reports, 3);
  keeper.PassEnded(false, false, t0 + 3600 * kSecond);  // set forward
  EXPECT_EQ(reports, 4);
}

// A receiver that fails (out of memory) costs that hand-on only: the keeper
// does not throw and hands the state on with its next call.
TEST(StateKeeper, AReceiverThatThrowsIsTriedAgain) {
  int calls = 0;
  std::vector<WorkerState> reported;
  StateKeeper keeper(5, [&](const WorkerState& s) {
    if (++calls == 1) throw std::bad_alloc();
    reported.push_back(s);
  });
  EXPECT_NO_THROW(keeper.Connecting(1000));
  EXPECT_TRUE(reported.empty());
  keeper.PassEnded(true, false, 2000);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.back().activity, Activity::kWaiting);
}

}  // namespace
}  // namespace orlen
