/*
 * Passes state reports to a callback and repeats the pending ones from a ticker thread. One mutex
 * covers both the status and the callback, so statuses go out one at a time and in order; the
 * callback must therefore not call back into its reporter. A stop control locks StopControl first
 * and the reporter second.
 */
#include "platform/service_status.h"

namespace orlen {

StatusReporter::StatusReporter(Send send, std::chrono::milliseconds tick)
    : send_(std::move(send)), tick_(tick) {
  // Started last, when the members that the thread uses are ready.
  ticker_ = std::thread([this] { Tick(); });
}

StatusReporter::~StatusReporter() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void StatusReporter::Report(int state, uint32_t service_exit_code) {
  std::lock_guard lock(mutex_);
  const bool pending = state == kServiceStartPending || state == kServiceStopPending;
  status_.state = state;
  status_.accepts_stop = state == kServiceRunning;
  status_.check_point = pending ? 1 : 0;
  status_.wait_hint_ms = pending ? kWaitHintMs : 0;
  status_.service_exit_code = service_exit_code;
  send_(status_);
}

int StatusReporter::State() {
  std::lock_guard lock(mutex_);
  return status_.state;
}

void StatusReporter::Tick() {
  std::unique_lock lock(mutex_);
  // False means that a tick passed without done_ being set; the destructor's notify ends the wait
  // at once.
  while (!wake_.wait_for(lock, tick_, [this] { return done_; })) {
    if (status_.state == kServiceStartPending || status_.state == kServiceStopPending) {
      ++status_.check_point;
      send_(status_);
    }
  }
}

StopControl::Serving::Serving(StopControl& control, StatusReporter& reporter) : control_(control) {
  std::lock_guard lock(control_.mutex_);
  control_.reporter_ = &reporter;
}

StopControl::Serving::~Serving() {
  // Waits for a stop control that is using the reporter, which goes next.
  std::lock_guard lock(control_.mutex_);
  control_.reporter_ = nullptr;
}

bool StopControl::Stop() {
  std::lock_guard lock(mutex_);
  if (reporter_ == nullptr || reporter_->State() != kServiceRunning) return false;
  reporter_->Report(kServiceStopPending);
  return true;
}

}  // namespace orlen
