// The service for bench/soak.sh (run by hand, not a test): the same
// composition as orlenbridge_svc (the service object, its statistics server,
// the import and the export worker), whose workers read and sleep on a clock
// that runs SPEED times faster than the real one, so that a month of the
// site's sessions passes in an hour.
//   soak_service PROGRAM-FOLDER SPEED START-MS
// START-MS: the real time (milliseconds since 1970, UTC) at which the
// simulated time stands at the machine's local time of that moment; the
// benchmark's driver reckons the simulated time from the same value. Runs
// until SIGTERM or SIGINT, then stops as the service does.
#include <signal.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/heap.h"
#include "platform/local_time.h"
#include "service/export/export_thread.h"
#include "service/host/service.h"
#include "service/import/import_thread.h"
#include "shared/time/calendar.h"

namespace {

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Now(): the local time at `start_ms` plus SPEED times the real time passed
// since; a sleep lasts 1/SPEED of its length (at least a microsecond, so that
// a loop of sleeps still yields).
class FastClock final : public orlen::Clock {
 public:
  FastClock(double speed, int64_t start_ms) : speed_(speed), start_ms_(start_ms) {
    const int64_t now = RealMs();
    local_start_ms_ = orlen::StampOf(orlen::LocalNow()) - (now - start_ms_);
  }
  orlen::DateTime Now() override {
    const double passed = static_cast<double>(RealMs() - start_ms_) * speed_;
    return orlen::DateTimeOf(local_start_ms_ + static_cast<int64_t>(passed));
  }
  void Sleep(int milliseconds) override {
    const auto us = static_cast<int64_t>(milliseconds * 1000.0 / speed_);
    std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 1));
  }

 private:
  const double speed_;
  const int64_t start_ms_;
  int64_t local_start_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: soak_service PROGRAM-FOLDER SPEED START-MS\n");
    return 2;
  }
  std::setlocale(LC_TIME, "");
  orlen::ReturnLargeBlocksAtOnce();
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  FastClock clock(std::atof(argv[2]), std::atoll(argv[3]));

  // Blocked before any thread starts, so that only sigwait takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  orlen::TOrlenbridge service(
      folder,
      [&clock](const orlen::WorkerSettings& settings,
               orlen::StateReport report) -> std::unique_ptr<orlen::Worker> {
        return std::make_unique<orlen::TExImportThread>(settings, clock, std::move(report));
      },
      [&clock](const orlen::WorkerSettings& settings,
               orlen::StateReport report) -> std::unique_ptr<orlen::Worker> {
        return std::make_unique<orlen::TExExportThread>(settings, clock, std::move(report));
      });
  try {
    bool started = true;
    service.ServiceStart(started);
    if (!started) {
      std::fprintf(stderr, "soak_service: %s\n", service.Refusal().text.c_str());
      return 1;
    }
    int signal = 0;
    sigwait(&stop_signals, &signal);
    bool stopped = true;
    service.ServiceStop(stopped);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak_service: %s\n", e.what());
    return 1;
  }
  return 0;
}
