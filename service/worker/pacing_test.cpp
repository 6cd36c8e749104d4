// The pacing of the workers' loop on the test clock.
#include "service/worker/pacing.h"

#include <gtest/gtest.h>

#include "service/worker/test_clock.h"

namespace orlen {
namespace {

using testing::TestClock;

class PacingTest : public ::testing::Test {
 protected:
  // The code under test sleeps on the test's own thread: every sleep ends at
  // once and moves the time on, and nothing else moves it.
  PacingTest() { clock_.RunFree(); }

  // An error recorded now, as the session records one.
  void Record(const std::string& text) {
    state_.LastError = text;
    state_.ErrorTime = clock_.Now();
  }

  TestClock clock_{{2026, 5, 1, 10, 0, 0, 0}};
  std::atomic<bool> terminated_{false};
  db::WorkerErrorState state_{false, "", clock_.Now()};
};

TEST_F(PacingTest, ErrorPause) {
  // No error yet: one step.
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Sleeps(), 1);

  // After an error: until more than 30 whole seconds have passed.
  Record("Http ResultCode=500");
  const int64_t start = clock_.Milliseconds();
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Milliseconds() - start, 31'000);

  // Later passes cost one step again, until the next error.
  clock_.ResetSleeps();
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Sleeps(), 1);

  // Counted from ErrorTime, not from the start of the pause.
  Record("again");
  clock_.Jump(20);
  const int64_t later = clock_.Milliseconds();
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Milliseconds() - later, 11'000);

  // A clock set back counts as time passed.
  Record("again");
  clock_.Jump(-3600);
  clock_.ResetSleeps();
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Sleeps(), 1);

  // A stop request ends it.
  Record("again");
  clock_.ResetSleeps();
  clock_.OnSleep([&] {
    if (clock_.Sleeps() == 3) terminated_ = true;
  });
  ErrorPause(clock_, state_, terminated_);
  EXPECT_EQ(clock_.Sleeps(), 3);
}

TEST_F(PacingTest, IdleWait) {
  const int64_t start = clock_.Milliseconds();
  IdleWait(clock_, 5, terminated_);
  EXPECT_EQ(clock_.Milliseconds() - start, 5'000);

  clock_.ResetSleeps();
  clock_.OnSleep([&] { terminated_ = true; });
  IdleWait(clock_, 5, terminated_);
  EXPECT_EQ(clock_.Sleeps(), 1);
}

}  // namespace
}  // namespace orlen
