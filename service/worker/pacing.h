#pragma once
// The pacing of a worker's loop: the wall-clock time and the sleeping behind
// a clock that tests replace, the error pause at the top of every pass and
// the idle wait between sessions. Every wait goes in 100 ms steps of the
// clock and ends early when the worker is asked to stop.
#include <atomic>

#include "service/db/session.h"
#include "shared/time/calendar.h"
#include "shared/time/clock.h"

namespace orlen {

inline constexpr int kSleepStepMs = 100;
inline constexpr int kErrorPauseSeconds = 30;  // the pause lasts while no more than this has passed

// The error pause at the top of every pass: one step; then, while the
// worker's LastError is not empty, it is not terminated and no more than 30
// whole seconds have passed since its ErrorTime, more steps. A failure that
// repeats is so retried every 31 s, not at every tick of the loop.
void ErrorPause(Clock& clock, const db::WorkerErrorState& state,
                const std::atomic<bool>& terminated);

// The idle wait: steps until `seconds` whole seconds have passed since its
// start, or the worker is terminated.
void IdleWait(Clock& clock, int seconds, const std::atomic<bool>& terminated);

}  // namespace orlen
