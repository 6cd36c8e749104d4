/*
 * Passes the worker's calls on to its loop and prepares the options for its requests. The loop
 * must have set `loop_` before any forwarding call.
 */
#include "service/worker/session_worker.h"

#include <exception>

#include "service/worker/worker_loop.h"

namespace orlen {

SessionWorker::SessionWorker(WorkerSettings settings, Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {}

void SessionWorker::Start() {
  loop_->Start();
}

void SessionWorker::Terminate() {
  terminated_ = true;
}

void SessionWorker::WaitFor() {
  loop_->WaitFor();
}

void SessionWorker::Info(const std::string& text) const {
  loop_->Info(text);
}

WorkerState& SessionWorker::KeptState() {
  return loop_->State();
}

TransportOptions SessionWorker::ExchangeOptions() const {
  TransportOptions options;
  options.request_limit_ms = settings_.request_limit_ms;
  options.proxy = settings_.proxy;
  // Hands over the flag's address, so a later Terminate reaches a request already in progress.
  options.stop = &terminated_;
  return options;
}

}  // namespace orlen
