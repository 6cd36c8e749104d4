#pragma once
// The event export worker: keeps its database session open, and whenever the
// export interval has run out asks the exchange server for the last event it
// holds (when not known), collects the newer events of the access scheme's
// doors up to the id settled at its start and uploads them, at most
// `export_batch` in one request. While a full batch waits for the server's
// answer, the next one is collected, so that a backlog costs the larger of
// the reading and the server's time rather than their sum.
#include "service/export/session.h"
#include "service/worker/outcome.h"
#include "service/worker/session_worker.h"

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
  ~TExExportThread() override;  // terminates and joins a running thread

 private:
  void Begin() override;
  void Pass() override;
  void End() override;
  // merge: adapter. One session once the interval has run out: the
  // session's Outcome carried out as the loop does.
  void RunSession();
  // merge: adapter. The Outcome of a step into the worker's error state;
  // true when it was done.
  bool Carry(const Outcome& outcome);
  // After each session, whatever its outcome, for the operators: the events
  // it sent, the LEID last known and how far behind the export is.
  void KeepFigures(WorkerState& state);

  // Thread state, touched only by the thread between Start and WaitFor.
  ExportJournal journal_;
  ExportSession export_{settings_, journal_, clock_, terminated_};
  db::DateTime last_session_;
};

}  // namespace orlen
