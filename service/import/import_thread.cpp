#include "service/import/import_thread.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/codepage.h"
#include "platform/local_time.h"
#include "service/import/allowance.h"
#include "service/import/import_session.h"
#include "service/import/sql_actions.h"
#include "service/import/store.h"
#include "service/import/tags.h"
#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr const char* kInfo = kImportInfo;

// A journal that cannot be written raises JournalError and ends the stretch
// it meets; the worker's loop reads the failure (WorkerLoop).
void Log(const std::string& line, bool debug) {
  MainLog(line, debug);
}

// The reply line by line (CR LF, LF or CR end a line), each line followed by
// CR LF, in the code page.
std::string LastImportBytes(const std::string& reply) {
  std::string text;
  text.reserve(reply.size() + reply.size() / 32);
  size_t i = 0;
  while (i < reply.size()) {
    size_t end = reply.find_first_of("\r\n", i);
    if (end == std::string::npos) end = reply.size();
    text.append(reply, i, end - i);
    text += "\r\n";
    if (end == reply.size()) break;
    i = end + (reply.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return Utf8ToAnsi(text);
}

}  // namespace

TExImportThread::TExImportThread(const WorkerSettings& settings, Clock& clock, StateReport report)
    : SessionWorker(settings, clock),
      loop_(*this, kImportSource, {.photo = true}, std::move(report)) {}

void TExImportThread::End() {
  json_users_.Clear();
  db_users_.Clear();
}

Outcome TExImportThread::Run() {
  ran_through_ = false;
  try {
    return Import();
  } catch (...) {
    // Cut short: no outcome to carry out first.
    session_->EndTransactions();
    throw;
  }
}

bool TExImportThread::RanThrough(bool& next_at_once) const {
  next_at_once = false;
  return ran_through_;
}

void TExImportThread::SessionEnded() {
  session_->EndTransactions();
}

void TExImportThread::KeepFigures(WorkerState& state) {
  state.last_session->counts = static_cast<const ImportCounts&>(counted_);
  state.removals_held.reset();
  if (const auto& h = counted_.held)
    state.removals_held = HeldRemovals{h->users, h->owned_users, h->keys, h->owned_keys};
}

Outcome TExImportThread::Import() {
  ++session_number_;
  Log(kInfo + std::string("Start session #") + std::to_string(session_number_), false);

  SqlActions actions(session_->GetStatement(), ExchangeId(), clock_);
  ImportSession session(session_->GetQuery(), actions, ExchangeId(), clock_, Log, json_users_,
                        db_users_);
  if (Outcome o = session.Request(settings_.sig_url, settings_.sig_login, ExchangeOptions());
      !o.Ok())
    return o;
  if (Outcome o = session.ReadReply(); !o.Ok()) return o;
  SaveLastImport(session.Answer().body);
  if (Outcome o = session.FindUsers(); !o.Ok()) return o;

  ImportStore& store = session.Store();
  store.StopWhen(terminated_);
  const std::string allowance_path = JournalFolder() + kAllowanceFileName;
  const std::optional<RemovalAllowance> allowance = ReadAllowance(allowance_path);
  store.BrakeRemovals({settings_.removal_limit, settings_.removal_limit_count}, allowance);
  store.RecordChanges([this](const std::vector<HistoryEntry>& e) { WriteHistory(e); });
  if (Outcome o = session.LoadDivisions(); !o.Ok()) return o;
  if (Outcome o = session.ImportUsers(); !o.Ok()) return o;
  session.FreeReply();

  const ImportCounters& counters = session.Counters();
  // A complete session used the allowance up, needed or not; one that a stop
  // ended leaves it to the session that does the rest.
  if (allowance && !counters.stopped) DeleteAllowance(allowance_path);
  if (counters.held != last_held_ && counters.held) WriteHistory(store.HeldBack());
  if (!counters.stopped) last_held_ = counters.held;

  // A session that a stop ended is not complete: its rest is due at once,
  // and it is no success.
  ran_through_ = !counters.stopped;
  Log(kInfo + std::string("End session #") + std::to_string(session_number_) +
          " (add,delete,modify) " + std::to_string(counters.added) + "," +
          std::to_string(counters.removed) + "," + std::to_string(counters.changed),
      false);
  if (!counters.stopped) counted_ = counters;
  return session.Ended();
}

void TExImportThread::WriteHistory(const std::vector<HistoryEntry>& entries) {
  const DateTime now = LocalNow();
  std::string lines;
  for (const HistoryEntry& e : entries) lines += HistoryLine(now, session_number_, e);
  try {
    AppendHistory(JournalFolder() + kHistoryFileName, lines);
  } catch (const std::runtime_error& e) {
    Log(kImportError + std::string("History not written: ") + e.what(), false);
  }
}

void TExImportThread::SaveLastImport(const std::string& reply) {
  try {
    WriteServiceFile("last_import.json", LastImportBytes(reply));
  } catch (const std::exception&) {
    // The copy is for the operator only; the session goes on without it.
  }
}

}  // namespace orlen
