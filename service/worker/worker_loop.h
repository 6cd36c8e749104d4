#pragma once
// The loop both workers run on a thread of its own: it owns the database
// session, connects ("DB connection successful"), runs the worker's opening
// step after a connect, waits out the error pause (pacing.h) and the interval,
// and runs the worker's session (session_worker.h) when one is due. Each
// stretch of work ends with an Outcome, which the loop alone carries out:
// the journal line, the drop of the connection, the error pause after it and
// the state for the operators (state_keeper.h). A journal line that could not
// be written ends its stretch as a recorded error, without a drop, whatever
// the layers between made of it. Nothing leaves the thread.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/db/session.h"
#include "service/worker/outcome.h"
#include "service/worker/session_worker.h"
#include "service/worker/state_keeper.h"

namespace orlen {

// What a worker's session opens besides the main database, and how its query
// reads (db::SessionSettings).
struct SessionKind {
  bool photo = false;
  bool snapshot_query = false;
};

// The end of a stretch of work as the loop sees it.
struct StretchEnd {
  Outcome outcome;
  // The stretch was cut short: by a journal line that could not be written,
  // or by anything it threw. It counts as a recorded error without a drop,
  // and the worker's SessionEnded is not called.
  bool cut = false;
};

// Runs a stretch of the worker: its Outcome, or as a cut stretch a journal
// failure on this thread (its text) or what it threw (its what(), "Unknown
// error" for anything else).
StretchEnd RunStretch(const std::function<Outcome()>& stretch);

// Carries a failed Outcome out on the session: the journal line
// "<source>[ERROR]" + error and its record for the error pause, and for
// kStatementFailed the drop of the connection. Returns whether it was a
// failure.
bool CarryOut(db::Session& session, const Outcome& outcome);

class WorkerLoop {
 public:
  // worker: the session's hooks, which must outlive the loop. source: the tag
  // of the worker's journal lines, "[ExImportThread]" or "[ExExportThread]".
  // report: takes the worker's state after each change (nothing: it is kept
  // for nobody).
  WorkerLoop(SessionWorker& worker, std::string source, SessionKind kind, StateReport report);
  ~WorkerLoop();  // terminates and joins a running thread
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  void Start();
  void WaitFor();

  void Info(const std::string& text) const;
  WorkerState& State() { return keeper_.State(); }

 private:
  void Execute();
  // One pass after the error pause; true when it recorded an error.
  bool Pass();
  // What a pass let through, recorded as the session's error; never throws.
  void RecordFailure(const char* text);
  Stamp Now();

  SessionWorker& worker_;
  std::string source_;
  SessionKind kind_;
  StateKeeper keeper_;
  std::unique_ptr<db::Session> session_;
  // The end of the last session that ran through: the next is due an
  // interval on, unless that session said the next follows at once.
  DateTime last_session_;
  bool next_at_once_ = false;
  // Set by a session that ran through and said so: the next pass begins at
  // once, without the loop's 100 ms step and the error pause.
  bool follow_at_once_ = false;
  std::thread thread_;
};

}  // namespace orlen
