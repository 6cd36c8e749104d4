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
#include <optional>
#include <string>

#include "shared/status/service_state.h"

namespace orlen {

class StateBoard {
 public:
  // path: the file. now: the service's wall clock; steady_ms: its steady
  // clock in milliseconds, which no setting of the wall clock moves (the
  // ages written, WorkerState::seconds_since_success). Publishes the start
  // at once, both workers connecting.
  StateBoard(std::string path, int64_t pid, std::function<Stamp()> now,
             std::function<int64_t()> steady_ms = SteadyMilliseconds);

  // The process's steady clock.
  static int64_t SteadyMilliseconds();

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
  // When a worker's success and lag reading came, on the steady clock: the
  // board hears of each as it happens.
  struct Marks {
    std::optional<Stamp> success;
    int64_t success_at = 0;
    std::optional<Stamp> lag_read;
    int64_t lag_at = 0;
  };
  void Take(WorkerState& kept, Marks& marks, const WorkerState& state);  // mutex_ held
  void Publish();                                                        // mutex_ held
  void Ages(WorkerState& w, const Marks& marks, int64_t steady) const;

  std::mutex mutex_;
  const std::string path_;
  const std::function<Stamp()> now_;
  const std::function<int64_t()> steady_;
  const int64_t started_at_;
  ServiceState state_;  // guarded by mutex_
  Marks import_marks_, export_marks_;
};

}  // namespace orlen
