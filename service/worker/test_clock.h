#pragma once
// The clock of the workers' tests (library orlen_worker_testing).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "service/worker/pacing.h"

namespace orlen::testing {

// The clock of a worker under test. It stands still until the code under
// test sleeps; every sleep moves it forward at once by the time slept and
// takes `real_us` microseconds of real time (0: none), so that
// minutes of a loop pass in milliseconds without it spinning. A test can set
// it forward or back, and hold it at a limit until it lets it go on. Any
// thread.
class TestClock final : public Clock {
 public:
  explicit TestClock(db::DateTime start = {2026, 12, 13, 8, 0, 0, 0}, int real_us = 0);

  db::DateTime Now() override;
  // Waits while the time would pass the limit, then moves it on.
  void Sleep(int milliseconds) override;

  int64_t Milliseconds();  // now, in milliseconds since 1970
  // The time slept so far: a steady clock that Jump does not move.
  int64_t SteadyMilliseconds();
  void SetRealMicroseconds(int real_us);
  // Sleeps so far; `on_sleep` runs on the sleeping thread after each sleep.
  int Sleeps();
  void ResetSleeps();
  void OnSleep(std::function<void()> on_sleep);

  // Sets the clock forward or back, as an operator might; a limit moves
  // with it.
  void Jump(double seconds);
  // The time will not pass `seconds` from now, until Release.
  void HoldAfter(double seconds);
  void Release();
  // Waits (at most 30 s) until a sleep stands at the limit.
  bool WaitBlocked();
  // Waits (real time, at most a minute) until `seconds` of this clock have
  // passed from now.
  bool Pass(int seconds);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ms_;
  int64_t steady_ms_ = 0;
  int64_t limit_ms_;
  bool blocked_ = false;
  int real_us_;
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
};

}  // namespace orlen::testing
