#pragma once
// What a worker supplies to the loop both workers run (worker_loop.h): its
// session as hooks, and the plumbing they use. A concrete worker derives from
// SessionWorker and holds a WorkerLoop as its last member, so that the thread
// ends before any member it uses goes.
#include <atomic>
#include <string>

#include "service/db/session.h"
#include "service/exchange/client.h"
#include "service/worker/outcome.h"
#include "service/worker/pacing.h"
#include "service/worker/state_keeper.h"
#include "service/worker/worker.h"

namespace orlen {

class WorkerLoop;

class SessionWorker : public Worker {
 public:
  // Start and WaitFor go to the worker's loop, which must exist by then.
  void Start() override;
  void Terminate() override;
  void WaitFor() override;

 protected:
  // settings: as the host gave them, kept for the worker's life. clock: every
  // reading of the time and every sleep of the loop (tests pass their own);
  // it must outlive the thread.
  SessionWorker(WorkerSettings settings, Clock& clock);

  // The hooks, all on the worker's thread. The loop connects, waits out the
  // error pause and the interval, and turns each Outcome into the journal
  // line, the pause, the drop of the connection and the operators' state.
  friend class WorkerLoop;
  // Once the database session exists, before the first pass.
  virtual void Begin() {}
  // After each connect, before "DB connection successful": what the worker
  // loads once per connection. An Outcome that is not Ok ends the pass, and
  // the connection does not count as made.
  virtual Outcome Opened() { return Outcome::Done(); }
  // One session, once it is due.
  virtual Outcome Run() = 0;
  // After a session cut short by a journal line that could not be written:
  // whether it had run through before (its closing line is the one that
  // failed), and then whether the next follows at once. The next session is
  // due as after one that ran through, though none was recorded.
  virtual bool RanThrough(bool& /*next_at_once*/) const { return false; }
  // Right after a session that ran through was recorded for the operators:
  // the worker's own figures of it.
  virtual void KeepFigures(WorkerState& /*state*/) {}
  // After each session that ended with an Outcome, whatever it was, once the
  // loop has carried it out (a dropped connection is seen as such).
  virtual void SessionEnded() {}
  // After the last pass, before the database session is released.
  virtual void End() {}

  // "<source>[INFO]" + text to the journal; throws JournalError.
  void Info(const std::string& text) const;
  // The worker's state for the operators, handed on with the next change.
  WorkerState& KeptState();
  // How the worker's exchange requests are made: a request in progress ends
  // when the worker is asked to end, so that a server that trickles its
  // reply cannot hold up a stop.
  TransportOptions ExchangeOptions() const;

  const WorkerSettings settings_;
  Clock& clock_;
  std::atomic<bool> terminated_{false};
  // The worker's database session while the thread runs (the loop's).
  db::Session* session_ = nullptr;

 private:
  WorkerLoop* loop_ = nullptr;  // set by the loop
};

}  // namespace orlen
