#include "service/import/import_thread.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/codepage.h"
#include "platform/local_time.h"
#include "service/exchange/client.h"
#include "service/import/allowance.h"
#include "service/import/payload.h"
#include "service/import/store.h"
#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr const char* kInfo = "[ExImportThread][INFO]";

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

// A session that passed over users left them as they were in the database:
// a key taken away may still open doors.
std::string PassedOverText(int32_t users) {
  return "import passed over " + std::to_string(users) + (users == 1 ? " user" : " users") +
         " in its last session: the database refused what they needed (the journal names each "
         "with \"passed over\"; orlenbridge_svc -check says whether the database user lacks a "
         "right)";
}

}  // namespace

TExImportThread::TExImportThread(const WorkerSettings& settings, Clock& clock, StateReport report)
    : SessionWorker(settings, clock),
      loop_(*this, "[ExImportThread]", {.photo = true}, std::move(report)) {}

void TExImportThread::End() {
  json_users_.Clear();
  db_users_.Clear();
}

Outcome TExImportThread::RunSession() {
  // However the session ends, no transaction of it stays while the
  // connection waits for the next one.
  struct EndTransactions {
    db::Session& session;
    ~EndTransactions() { session.EndTransactions(); }
  } end_transactions{*session_};
  ++session_number_;
  Log(kInfo + std::string("Start session #") + std::to_string(session_number_), false);

  PostResult result;
  if (Outcome posted = Post(settings_.sig_url, Utf8ToAnsi(LoginBody(settings_.sig_login)), result);
      !posted.Ok())
    return posted;
  ImportReply read = ReadImportReply(result);
  if (!read.object) return Outcome::Failed(read.error);
  std::optional<nlohmann::json>& reply = read.object;
  SaveLastImport(result.body);
  auto d = reply->find("d");
  if (d == reply->end()) return Outcome::Failed("JSON format error (field \"d\")");

  ImportStore store(session_->GetQuery(), session_->GetStatement(), ExchangeId(), clock_, Log);
  store.StopWhen(terminated_);
  const std::string allowance_path = JournalFolder() + kAllowanceFileName;
  const std::optional<RemovalAllowance> allowance = ReadAllowance(allowance_path);
  store.BrakeRemovals({settings_.removal_limit, settings_.removal_limit_count}, allowance);
  store.RecordChanges([this](const std::vector<HistoryEntry>& e) { WriteHistory(e); });
  int64_t scheme = 0;
  if (Outcome loaded = Guarded([&] { scheme = store.LoadDivisions(); }); !loaded.Ok())
    return loaded;
  if (scheme == 0) return Outcome::Failed("Access scheme not found");

  std::optional<ImportCounters> counters;
  // The first stretch that fails ends the session with its Outcome.
  Outcome guarded;
  try {
    counters = store.ImportUsers(ReplyElements(*d), json_users_, db_users_, scheme,
                                 [&](const std::function<void()>& stretch) {
                                   guarded = Guarded(stretch);
                                   return guarded.Ok();
                                 });
  } catch (const ReplyError& e) {
    return Outcome::Failed(e.what());
  } catch (const std::exception& e) {
    // A database error outside the guarded stretches (the connection gone
    // while users were stored, or the removal of everything refused; a
    // refused user or division is passed over inside): handled like one
    // inside them, so the next pass starts on a fresh connection after the
    // error pause.
    return Outcome::StatementFailed(e.what());
  }
  if (!counters) return guarded;
  reply.reset();
  // A complete session used the allowance up, needed or not; one that a stop
  // ended leaves it to the session that does the rest.
  if (allowance && !counters->stopped) DeleteAllowance(allowance_path);
  if (counters->held != last_held_ && counters->held) WriteHistory(store.HeldBack());
  if (!counters->stopped) last_held_ = counters->held;

  // A session that a stop ended is not complete: its rest is due at once,
  // and it is no success.
  Log(kInfo + std::string("End session #") + std::to_string(session_number_) +
          " (add,delete,modify) " + std::to_string(counters->added) + "," +
          std::to_string(counters->deleted) + "," + std::to_string(counters->modified),
      false);
  if (counters->stopped) return Outcome::Stopped();
  std::vector<Problem> problems;
  if (counters->users_passed_over > 0)
    problems.push_back({kProblemUsersPassedOver, PassedOverText(counters->users_passed_over)});
  counters_ = counters;
  return Outcome::Done(std::move(problems));
}

void TExImportThread::KeepFigures(WorkerState& state) {
  const ImportCounters& c = *counters_;
  state.last_session->counts =
      ImportCounts{c.added, c.deleted, c.modified, c.users_passed_over, c.divisions_passed_over};
  state.removals_held.reset();
  if (const auto& h = c.held)
    state.removals_held = HeldRemovals{h->users, h->owned_users, h->keys, h->owned_keys};
}

void TExImportThread::WriteHistory(const std::vector<HistoryEntry>& entries) {
  const LocalTimeFields now = LocalTimeNow();
  std::string lines;
  for (const HistoryEntry& e : entries) lines += HistoryLine(now, session_number_, e);
  try {
    AppendHistory(JournalFolder() + kHistoryFileName, lines);
  } catch (const std::runtime_error& e) {
    Log(std::string("[ExImportThread][ERROR]History not written: ") + e.what(), false);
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
