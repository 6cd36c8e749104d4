/*
 * Drives a SessionWorker on its own thread: Execute sets up the database session, then repeats
 * error pause, Pass and state report until the worker is terminated. Pass connects if needed,
 * waits while no session is due, or runs one through RunStretch, which turns exceptions and
 * journal failures into a failed Outcome for CarryOut to record. The flags and times that Pass
 * leaves behind decide when the next session starts.
 */
#include "service/worker/worker_loop.h"

#include <exception>

#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr int kIdleWaitSeconds = 5;

}  // namespace

StretchEnd RunStretch(const std::function<Outcome()>& stretch) {
  TakeJournalFailure();  // what the loop's own lines met is not the stretch's
  StretchEnd end;
  try {
    end.outcome = stretch();
  } catch (const std::exception& e) {
    // Dropped, so that the exception's text is the one recorded.
    TakeJournalFailure();
    return {Outcome::Failed(e.what()), true};
  } catch (...) {
    TakeJournalFailure();
    return {Outcome::Failed("Unknown error"), true};
  }
  // Overrides even a Done outcome, because code below may have swallowed the journal's exception.
  if (std::optional<std::string> journal = TakeJournalFailure())
    return {Outcome::Failed(std::move(*journal)), true};
  return end;
}

bool CarryOut(db::Session& session, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::kFailed:
      session.RecordError(outcome.error);
      return true;
    case Outcome::Kind::kStatementFailed:
      session.StatementFailed(outcome.error);
      return true;
    case Outcome::Kind::kDone:
    case Outcome::Kind::kStopped:
      break;
  }
  return false;
}

WorkerLoop::WorkerLoop(SessionWorker& worker, std::string source, SessionKind kind,
                       StateReport report)
    : worker_(worker),
      source_(std::move(source)),
      kind_(kind),
      keeper_(worker.settings_.interval, std::move(report)) {
  worker_.loop_ = this;
}

// The thread uses this object and the worker, so it must be joined before either goes. A worker
// holding its loop as a member should declare it last, so that it is destroyed first.
WorkerLoop::~WorkerLoop() {
  worker_.Terminate();
  WaitFor();
}

void WorkerLoop::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void WorkerLoop::WaitFor() {
  // A thread never started or already joined is skipped, so the destructor may follow an explicit
  // WaitFor.
  if (thread_.joinable()) thread_.join();
}

void WorkerLoop::Info(const std::string& text) const {
  MainLog(source_ + "[INFO]" + text, false);
}

Stamp WorkerLoop::Now() {
  return StampOf(worker_.clock_.Now());
}

void WorkerLoop::RecordFailure(const char* text) {
  try {
    session_->RecordError(text);
  } catch (...) {
    // No memory even for the text: the pass is over all the same.
  }
}

bool WorkerLoop::Pass() {
  db::Session& session = *session_;
  Clock& clock = worker_.clock_;
  if (!session.Connected()) {
    if (!session.Connect()) return true;
    if (CarryOut(session, RunStretch([this] { return worker_.Opened(); }).outcome)) return true;
    // Set only after the opening step has ended without failure. A stopped step also gets here;
    // the check of terminated_ below then ends the pass.
    session.SetConnected(true);
    Info("DB connection successful " + session.MainDatabase());
  }
  if (worker_.terminated_) return false;
  // With an interval of 1, 59 seconds since the last session still wait and 60 do not. The wait
  // goes in short steps, so a session may start a few seconds late. A failed or stopped session
  // leaves last_session_ alone, so the next one is not held back by a new interval.
  if (!next_at_once_ &&
      WholeSecondsBetween(clock.Now(), last_session_) < int64_t{worker_.settings_.interval} * 60) {
    IdleWait(clock, kIdleWaitSeconds, worker_.terminated_);
    return false;
  }

  keeper_.SessionBegins(Now());
  const StretchEnd end = RunStretch([this] { return worker_.Run(); });
  if (end.cut) {
    // A session whose work was complete before the cut is scheduled like a finished one, though it
    // is still recorded as an error.
    if (bool next = false; worker_.RanThrough(next)) {
      last_session_ = clock.Now();
      next_at_once_ = next;
      follow_at_once_ = next;
    }
    return CarryOut(session, end.outcome);
  }
  const Outcome& outcome = end.outcome;
  if (outcome.kind == Outcome::Kind::kDone) {
    last_session_ = clock.Now();
    next_at_once_ = outcome.next_at_once;
    follow_at_once_ = outcome.next_at_once;
    keeper_.SessionCompleted(Now(), outcome.problems);
    // Fills in the keeper's own state, before Execute reports the end of the pass.
    worker_.KeepFigures(keeper_.State());
  }
  const bool failed = CarryOut(session, outcome);
  worker_.SessionEnded();
  return failed;
}

void WorkerLoop::Execute() {
  // A journal that cannot be written costs the line, never the worker.
  try {
    Info("Starts thread (interval:" + std::to_string(worker_.settings_.interval) + ")");
  } catch (...) {
  }
  try {
    const WorkerSettings& s = worker_.settings_;
    Clock& clock = worker_.clock_;
    session_ = std::make_unique<db::Session>(
        db::SessionSettings{s.db_name, s.db_lib, s.db_user, s.db_pass, kind_.photo,
                            kind_.snapshot_query},
        ConnectLock(), source_ + "[ERROR]", [](const std::string& line) { MainLog(line, false); },
        [&clock] { return clock.Now(); });
    worker_.session_ = session_.get();
    // The longest interval a uint16_t holds, 65535 minutes, is about 45 days, well short of twelve
    // months.
    last_session_ = TwelveMonthsBefore(clock.Now());  // the first session is due at once
    worker_.Begin();
    keeper_.Connecting(Now());
    while (!worker_.terminated_) {
      bool failed = false;
      try {
        if (!follow_at_once_) ErrorPause(clock, session_->State(), worker_.terminated_);
        // Cleared before the pass, so the pause is skipped once per request; next_at_once_ stays
        // set until another session runs through.
        follow_at_once_ = false;
        if (worker_.terminated_) break;
        if (!session_->Connected()) keeper_.Connecting(Now());
        failed = Pass();
      } catch (const std::exception& e) {
        // Recorded before the state is reported, because the report below reads the error back
        // from the session.
        RecordFailure(e.what());
        failed = true;
      } catch (...) {
        RecordFailure("Unknown error");
        failed = true;
      }
      // Keeping the state copies it: out of memory there costs this
      // publication, never the worker.
      try {
        if (failed) {
          keeper_.Failed(session_->LastError(), StampOf(session_->ErrorTime()), Now());
        } else {
          keeper_.PassEnded(session_->Connected(), follow_at_once_, Now());
        }
      } catch (...) {
      }
    }
    worker_.End();
  } catch (...) {
    // Only a session that cannot even be set up gets here; the thread ends.
  }
  try {
    keeper_.Stopped(Now());
  } catch (...) {
    // Whoever takes the state must not end the thread another way.
  }
  // The worker's plain pointer is cleared before the session it points to is destroyed.
  worker_.session_ = nullptr;
  session_.reset();
}

}  // namespace orlen
