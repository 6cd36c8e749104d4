/*
 * Both waits sleep in short steps and read the clock and the stop flag again before each further
 * one.
 */
#include "service/worker/pacing.h"

namespace orlen {

void ErrorPause(Clock& clock, const db::WorkerErrorState& state,
                const std::atomic<bool>& terminated) {
  clock.Sleep(kSleepStepMs);
  while (!state.LastError.empty() && !terminated &&
         WholeSecondsBetween(clock.Now(), state.ErrorTime) <= kErrorPauseSeconds) {
    clock.Sleep(kSleepStepMs);
  }
}

void IdleWait(Clock& clock, int seconds, const std::atomic<bool>& terminated) {
  const DateTime start = clock.Now();
  while (!terminated && WholeSecondsBetween(clock.Now(), start) < seconds) {
    clock.Sleep(kSleepStepMs);
  }
}

}  // namespace orlen
