#pragma once
// What a service tells the Windows service control manager about itself, and
// how the manager's stop control reaches it, apart from the Windows calls
// (service_host_windows.cpp sends each status with SetServiceStatus). The
// service's control thread reports its states; the control handler, which
// the manager calls on a thread of its own, asks for the stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/service_manager.h"

namespace orlen {

// One status as the manager is told it.
struct ReportedStatus {
  int state = 0;  // kServiceStartPending, kServiceRunning, ...
  bool accepts_stop = false;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;
  uint32_t service_exit_code = 0;  // 0: none
};

// The status of a running service. While a start or a stop is pending a
// ticker counts the check point up every `tick`, so that a long stop (workers
// finishing their session) never looks hung. Any thread.
class StatusReporter {
 public:
  using Send = std::function<void(const ReportedStatus&)>;
  static constexpr uint32_t kWaitHintMs = 5000;

  explicit StatusReporter(Send send, std::chrono::milliseconds tick = std::chrono::seconds(1));
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  // Reports `state`: stop accepted only while running; a pending state gets
  // the wait hint and check point 1.
  void Report(int state, uint32_t service_exit_code = 0);
  int State();

 private:
  void Tick();

  Send send_;
  std::chrono::milliseconds tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  ReportedStatus status_;  // under mutex_
  bool done_ = false;      // under mutex_
  std::thread ticker_;
};

// The way of the manager's stop control to the reporter of the service while
// it runs. The control handler may come at any time, also while the
// service's thread is just making or dropping its reporter.
class StopControl {
 public:
  // While it lives, stop controls reach `reporter`, which must outlive it.
  class Serving {
   public:
    Serving(StopControl& control, StatusReporter& reporter);
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

   private:
    StopControl& control_;
  };

  // The stop control: taken only while the service runs, and then reported as
  // stop pending. True when taken.
  bool Stop();

 private:
  std::mutex mutex_;
  StatusReporter* reporter_ = nullptr;  // under mutex_
};

}  // namespace orlen
