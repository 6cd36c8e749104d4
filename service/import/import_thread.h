#pragma once
// The import worker: keeps the installation's users, divisions and keys in
// the access-control database in step with the exchange server's user list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/import/decisions.h"
#include "service/import/history.h"
#include "service/import/store.h"
#include "service/import/user.h"
#include "service/worker/outcome.h"
#include "service/worker/session_worker.h"
#include "service/worker/worker_loop.h"
#include "shared/time/calendar.h"

namespace orlen {

class TExImportThread : public SessionWorker {
 public:
  // clock: wall-clock time and sleeping of the loop (tests pass their own).
  // report: takes the worker's state for the operators after each change.
  explicit TExImportThread(const WorkerSettings& settings, Clock& clock = SystemClock(),
                           StateReport report = {});

 private:
  Outcome Run() override;
  bool RanThrough(bool& next_at_once) const override;
  // The worker's figures for the operators, from the session that ran
  // through.
  void KeepFigures(WorkerState& state) override;
  // However the session ended, no transaction of it stays while the
  // connection waits for the next one: ended once its outcome is carried
  // out (a statement failure drops the connection first).
  void SessionEnded() override;
  void End() override;
  // The session's steps in their order, with the worker's own work between
  // them.
  Outcome Import();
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
  // What the last session that ran through counted.
  ImportCounters counted_;
  // The running session ran through (its closing line may not have been
  // written).
  bool ran_through_ = false;
  WorkerLoop loop_;  // last: its thread ends before the members it uses go
};

}  // namespace orlen
