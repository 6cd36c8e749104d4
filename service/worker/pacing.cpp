/*
 * Builds both waits from short sleeps on the given clock, checking the stop flag and the elapsed
 * time again after each step.
 */
#include "service/worker/pacing.h"

#include <chrono>
#include <thread>

namespace orlen {
namespace {

class RealClock final : public Clock {
 public:
  db::DateTime Now() override { return db::LocalNow(); }
  void Sleep(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

void ErrorPause(Clock& clock, const db::WorkerErrorState& state,
                const std::atomic<bool>& terminated) {
  clock.Sleep(kSleepStepMs);
  // The pause includes second 30: an error at 10:00:00 holds the worker until 10:00:31. IdleWait
  // compares with < and ends on its exact count.
  while (!state.LastError.empty() && !terminated &&
         db::WholeSecondsBetween(clock.Now(), state.ErrorTime) <= kErrorPauseSeconds) {
    clock.Sleep(kSleepStepMs);
  }
}

void IdleWait(Clock& clock, int seconds, const std::atomic<bool>& terminated) {
  const db::DateTime start = clock.Now();
  while (!terminated && db::WholeSecondsBetween(clock.Now(), start) < seconds) {
    clock.Sleep(kSleepStepMs);
  }
}

}  // namespace orlen
