#include "service/export/export_thread.h"

#include <optional>
#include <utility>

#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr int kIdleWaitSeconds = 5;

}  // namespace

// The events are read in a snapshot: read-committed, a batch of events
// committed while a collection runs would show only from where the collection
// had got to, and the LEID would move past the rest for good.
TExExportThread::TExExportThread(const WorkerSettings& settings, Clock& clock, StateReport report)
    : SessionWorker(settings, "[ExExportThread]", {.snapshot_query = true}, clock,
                    std::move(report)) {}

TExExportThread::~TExExportThread() {
  Terminate();
  WaitFor();
}

void TExExportThread::Begin() {
  last_session_ = db::TwelveMonthsBefore(clock_.Now());  // the first session is due at once
  KeptState().exported.emplace();
}

void TExExportThread::End() {
  export_.Close();
}

void TExExportThread::Pass() {
  db::Session& session = *session_;
  if (!session.Connected()) {
    if (!session.Connect()) return;
    if (!Carry(export_.Open(session.GetQuery()))) return;
    session.SetConnected(true);
    Info("DB connection successful " + session.MainDatabase());
  }
  if (terminated_) return;

  if (!export_.DueAtOnce() &&
      db::WholeSecondsBetween(clock_.Now(), last_session_) < int64_t{settings_.interval} * 60) {
    IdleWait(kIdleWaitSeconds);
    return;
  }
  RunSession();
}

// merge: adapter
void TExExportThread::RunSession() {
  SessionBegins();
  if (DebugMode()) RemoveExpiredDumps();
  Outcome outcome;
  try {
    outcome = export_.Run(session_->GetQuery(), ExchangeOptions());
  } catch (...) {
    // Its closing line could not be written: the session ran through all
    // the same.
    if (export_.Completed()) {
      follow_at_once_ = export_.DueAtOnce();
      last_session_ = clock_.Now();
    }
    throw;
  }
  if (Carry(outcome)) {
    follow_at_once_ = outcome.next_at_once;
    last_session_ = clock_.Now();
    SessionCompleted(std::move(outcome.problems));
  }
  KeepFigures(KeptState());
}

// merge: adapter
bool TExExportThread::Carry(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::kDone:
      return true;
    case Outcome::Kind::kFailed:
      session_->RecordError(outcome.error);
      return false;
    case Outcome::Kind::kStatementFailed:
      session_->StatementFailed(outcome.error);
      return false;
    case Outcome::Kind::kStopped:
      return false;
  }
  return false;
}

void TExExportThread::KeepFigures(WorkerState& state) {
  if (const std::optional<int> sent = export_.Counted()) {
    state.last_session->events_sent = *sent;
    state.exported->events_sent += *sent;
  }
  export_.KeepFigures(session_->Connected() ? &session_->GetQuery() : nullptr, *state.exported);
}

}  // namespace orlen
