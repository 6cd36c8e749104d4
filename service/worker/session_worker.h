#pragma once
// The shape both workers share: a thread of its own that owns a database
// session and runs one loop until the host asks it to end. Each pass of the
// loop waits out the error pause (pacing.h), then does the worker's own Pass.
// Whatever a pass lets through (only a journal that cannot be written is
// meant to) counts as a recorded error, so that the next pass waits out the
// error pause; nothing leaves the thread. The loop also keeps the worker's
// state for the operators (state_keeper.h): connecting, in a session,
// waiting, in the error pause, stopped, with each error the session recorded.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/db/session.h"
#include "service/exchange/client.h"
#include "service/worker/pacing.h"
#include "service/worker/state_keeper.h"
#include "service/worker/worker.h"

namespace orlen {

// What a worker's session opens besides the main database, and how its query
// reads (db::SessionSettings).
struct SessionKind {
  bool photo = false;
  bool snapshot_query = false;
};

class SessionWorker : public Worker {
 public:
  ~SessionWorker() override;  // terminates and joins a running thread

  void Start() override;
  void Terminate() override;
  void WaitFor() override;

 protected:
  // settings: as the host gave them, kept for the worker's life. source: the
  // tag of the worker's journal lines, "[ExImportThread]" or
  // "[ExExportThread]". clock: every reading of the time and every sleep of
  // the loop (tests pass their own); it must outlive the thread. report:
  // takes the worker's state after each change (nothing: it is kept for
  // nobody). A worker's destructor terminates and joins the thread first: its
  // passes use its members.
  SessionWorker(WorkerSettings settings, std::string source, SessionKind kind, Clock& clock,
                StateReport report);

  // On the thread, once the session exists and before the first pass.
  virtual void Begin() {}
  // One pass after the error pause: the worker connects when it is not
  // connected and runs a session when one is due.
  virtual void Pass() = 0;
  // On the thread after the last pass, before the session is released.
  virtual void End() {}

  // "<source>[INFO]" + text to the journal; throws JournalError.
  void Info(const std::string& text) const;
  // Waits between sessions: `seconds`, or until the worker is terminated.
  void IdleWait(int seconds);

  // For the operators: a session begins (before its first request), and it
  // ran through (after its closing line): a success, or with `problems` no
  // success. A failure is seen from the error the session records; a session
  // that ends without either was ended by a stop.
  void SessionBegins();
  void SessionCompleted(std::vector<Problem> problems = {});
  // The worker's own figures, handed on with the next change.
  WorkerState& KeptState() { return keeper_.State(); }

  // How the worker's exchange requests are made: a request in progress ends
  // when the worker is asked to end, so that a server that trickles its
  // reply cannot hold up a stop.
  TransportOptions ExchangeOptions() const;

  const WorkerSettings settings_;
  Clock& clock_;
  std::atomic<bool> terminated_{false};
  // The worker's session while the thread runs.
  std::unique_ptr<db::Session> session_;
  // Set by a pass: the next one begins at once, without the loop's 100 ms
  // step and the error pause.
  bool follow_at_once_ = false;

 private:
  void Execute();
  // After a pass: what it did to the state, seen from the errors recorded.
  void KeepState(uint64_t errors_before);
  // What a pass let through, recorded as the session's error; never throws.
  void RecordFailure(const char* text);
  Stamp Now();

  std::string source_;
  SessionKind kind_;
  StateKeeper keeper_;
  std::thread thread_;
};

}  // namespace orlen
