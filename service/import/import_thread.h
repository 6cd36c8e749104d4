#pragma once
// The import worker: keeps the installation's users, divisions and keys in
// the access-control database in step with the exchange server's user list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/db/datetime.h"
#include "service/import/decisions.h"
#include "service/import/history.h"
#include "service/import/store.h"
#include "service/import/user.h"
#include "service/worker/session_worker.h"
#include "service/worker/worker_loop.h"

namespace orlen {

class TExImportThread : public SessionWorker {
 public:
  // clock: wall-clock time and sleeping of the loop (tests pass their own).
  // report: takes the worker's state for the operators after each change.
  explicit TExImportThread(const WorkerSettings& settings, Clock& clock = SystemClock(),
                           StateReport report = {});

 private:
  Outcome Run() override { return RunSession(); }
  void KeepFigures(WorkerState& state) override;
  void End() override;
  Outcome RunSession();
  void SaveLastImport(const std::string& reply);
  // Appends the changes of the running session to the history file; a file
  // that cannot be written gets an error line in the journal.
  void WriteHistory(const std::vector<HistoryEntry>& entries);

  // The worker's state; touched by its thread only.
  int64_t session_number_ = 0;
  UserTable json_users_;
  UserTable db_users_;
  // What the brake held back in the last session: the history records a
  // hold when it begins or changes, not at every session.
  std::optional<RemovalCount> last_held_;
  // The counts of the last session that ran through, for KeepFigures.
  std::optional<ImportCounters> counters_;
  WorkerLoop loop_;  // last: its thread ends before the members it uses go
};

}  // namespace orlen
