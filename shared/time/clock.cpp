/*
 * Supplies the real clock behind the interface, as one object for the whole process.
 */
#include "shared/time/clock.h"

#include <chrono>
#include <thread>

#include "platform/local_time.h"

namespace orlen {
namespace {

class RealClock final : public Clock {
 public:
  DateTime Now() override { return LocalNow(); }
  void Sleep(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

Clock& SystemClock() {
  // Built on the first call; callers share it and must not delete it.
  static RealClock clock;
  return clock;
}

}  // namespace orlen
