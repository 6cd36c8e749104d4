#include "service/export/export_thread.h"

#include <optional>
#include <utility>

#include "service/export/tags.h"
#include "service/journal/journal.h"

namespace orlen {

// The events are read in a snapshot: read-committed, a batch of events
// committed while a collection runs would show only from where the collection
// had got to, and the LEID would move past the rest for good.
TExExportThread::TExExportThread(const WorkerSettings& settings, Clock& clock, StateReport report)
    : SessionWorker(settings, clock),
      loop_(*this, kExportSource, {.snapshot_query = true}, std::move(report)) {}

void TExExportThread::Begin() {
  KeptState().exported.emplace();
}

Outcome TExExportThread::Opened() {
  return export_.Open(session_->GetQuery());
}

Outcome TExExportThread::Run() {
  if (DebugMode()) RemoveExpiredDumps();
  return export_.Run(session_->GetQuery(), ExchangeOptions());
}

bool TExExportThread::RanThrough(bool& next_at_once) const {
  next_at_once = export_.DueAtOnce();
  return export_.Completed();
}

void TExExportThread::KeepFigures(WorkerState& state) {
  if (const std::optional<int> sent = export_.Counted()) {
    state.last_session->events_sent = *sent;
    state.exported->events_sent += *sent;
  }
}

void TExExportThread::SessionEnded() {
  export_.KeepFigures(session_->Connected() ? &session_->GetQuery() : nullptr,
                      *KeptState().exported);
}

void TExExportThread::End() {
  export_.Close();
}

}  // namespace orlen
