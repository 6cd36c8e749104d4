#pragma once
// The event export worker: keeps its database session open, and whenever the
// export interval has run out asks the exchange server for the last event it
// holds (when not known), collects the newer events of the access scheme's
// doors up to the id settled at its start and uploads them, at most
// `export_batch` in one request. While a full batch waits for the server's
// answer, the next one is collected, so that a backlog costs the larger of
// the reading and the server's time rather than their sum. The session's
// steps are ExportSession's (session.h); the loop is the workers' own.
#include "service/export/session.h"
#include "service/worker/outcome.h"
#include "service/worker/session_worker.h"
#include "service/worker/worker_loop.h"

namespace orlen {

class TExExportThread : public SessionWorker {
 public:
  // The clock is used for every reading of the time and every sleep of the
  // loop; tests pass one that runs minutes in milliseconds. It must outlive
  // the thread. Besides the workers' common settings it takes `offset` (sent
  // as "z"), `export_batch` (most records per upload; 0: no limit) and
  // `export_settle` (seconds the writers of the installation are given to
  // commit the events whose ids they have taken; 0: no wait, no limit).
  // report: takes the worker's state for the operators after each change.
  explicit TExExportThread(const WorkerSettings& settings, Clock& clock = SystemClock(),
                           StateReport report = {});

 private:
  void Begin() override;
  // The access scheme, after each connect.
  Outcome Opened() override;
  Outcome Run() override;
  bool RanThrough(bool& next_at_once) const override;
  // The events the server confirmed.
  void KeepFigures(WorkerState& state) override;
  // Whatever the session's outcome: the LEID last known and the lag.
  void SessionEnded() override;
  void End() override;

  // Thread state, touched only by the thread between Start and WaitFor.
  ExportJournal journal_;
  ExportSession export_{settings_, journal_, clock_, terminated_};
  WorkerLoop loop_;  // last: its thread ends before the members it uses go
};

}  // namespace orlen
