#pragma once
// The clock a worker reads and sleeps by, which tests replace.
#include "platform/date_time.h"

namespace orlen {

// Local wall-clock time and sleeping. Tests of the worker loops pass their
// own so that minutes of the loop run in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;                // local wall-clock time
  virtual void Sleep(int milliseconds) = 0;  // blocks the calling thread
};

// The real clock: LocalNow() and std::this_thread::sleep_for.
Clock& SystemClock();

}  // namespace orlen
