#pragma once
// The service's state for its operators while it runs: both workers report
// theirs here (shared/status/service_state.h), and every change is published
// whole at once: status.json in the program folder is replaced (a reader gets
// the old state or the new, never part of either; it holds no secret and is
// readable by all), and systemd is given the one-line status
// (status_report.h).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shared/status/service_state.h"

namespace orlen {

class StateBoard {
 public:
  // path: the file. now: the service's clock. Publishes the start at once,
  // both workers connecting.
  StateBoard(std::string path, int64_t pid, std::function<Stamp()> now);

  // A worker's state after a change; any thread. Never throws: a file that
  // cannot be written is noted in the state (write_error) and written again
  // with the next change.
  void ReportImport(const WorkerState& state);
  void ReportExport(const WorkerState& state);
  // The service has stopped in order; its last publication.
  void Stopped();

  // As last published.
  ServiceState State();

 private:
  void Publish();  // mutex_ held

  std::mutex mutex_;
  const std::string path_;
  const std::function<Stamp()> now_;
  ServiceState state_;  // guarded by mutex_
};

}  // namespace orlen
