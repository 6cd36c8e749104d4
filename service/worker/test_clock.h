#pragma once
// The clock of the workers' tests (library orlen_worker_testing).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "service/worker/pacing.h"

namespace orlen::testing {

// The clock of a worker under test. Its time moves only as far as the test
// lets it, and only while every sleeper sleeps: then it moves at once to the
// end of the sleep that ends first, if that is within the limit the test has
// set, or else to the limit, where it stands until the test moves the limit
// on. It starts held at its start. How far the time gets, and how the
// sleepers' steps fall between each other's, is so never a matter of how fast
// the machine runs them: a test moves the limit, waits for the sleepers to
// stand at it, then looks. Any thread.
class TestClock final : public Clock {
 public:
  // sleepers: the threads that sleep on this clock (the workers under test).
  explicit TestClock(DateTime start = {2026, 12, 13, 8, 0, 0, 0}, size_t sleepers = 1);

  DateTime Now() override;
  // Waits until the time has moved on by `milliseconds`.
  void Sleep(int milliseconds) override;

  int64_t Milliseconds();  // now, in milliseconds since 1970
  // The time slept so far: a steady clock that Jump does not move.
  int64_t SteadyMilliseconds();
  // Sleeps so far; `on_sleep` runs on the sleeping thread after each sleep.
  int Sleeps();
  void ResetSleeps();
  void OnSleep(std::function<void()> on_sleep);

  // Sets the clock forward or back, as an operator might. Sleeps last as
  // long as they did (they count time passed, not readings of the clock).
  void Jump(double seconds);

  // The time may run on `seconds` from now and is held there (sleeps within
  // end at once), until Release; RunUntil does not move it past that.
  void HoldAfter(double seconds);
  // Ends a hold: the time moves again only as the test moves it.
  void Release();
  // Every sleep ends at once from now on, moving the time on by itself: for
  // code that sleeps on the test's own thread, and for workers asked to stop.
  void RunFree();

  // Waits (real time, at most two minutes) until every sleeper sleeps past
  // the limit.
  bool WaitBlocked();
  // Lets the time run `seconds` on, then waits until every sleeper waits at
  // the new limit.
  bool Advance(double seconds);
  // Until `done` holds (looked at again after every step; real time, at most
  // two minutes): whenever every sleeper waits at the limit, the time moves
  // on to the end of the sleep that ends first (not past a hold).
  bool RunUntil(const std::function<bool()>& done);

 private:
  // With mutex_ held: moves the time on while every sleeper sleeps.
  void MoveOn();
  bool AllBlocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ms_;                  // the time the sleeps count, from the start
  int64_t offset_ms_;               // what Jump added to it
  int64_t limit_ms_;                // of now_ms_
  bool held_ = false;               // the limit is a hold of HoldAfter
  std::multiset<int64_t> waiting_;  // the ends of the sleeps under way
  size_t sleepers_;
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
};

}  // namespace orlen::testing
