#pragma once
// A worker thread as the service host sees it.
#include <functional>
#include <memory>

#include "service/settings/worker_settings.h"
#include "service/worker/state_keeper.h"

namespace orlen {

// The host creates a worker with its settings, calls Start() once, and at
// stop calls Terminate() then WaitFor() (no time limit), so a worker must
// notice Terminate() promptly, also while it waits between sessions. No
// exception may leave the worker's thread.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void Start() = 0;
  virtual void Terminate() = 0;
  virtual void WaitFor() = 0;
};

// Creates a worker (not yet started) with its settings and the receiver of
// its state for the operators, or nothing. main.cpp supplies one for the
// import and one for the export worker.
using WorkerFactory =
    std::function<std::unique_ptr<Worker>(const WorkerSettings&, StateReport report)>;

}  // namespace orlen
