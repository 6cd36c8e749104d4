#include "service/export/export_thread.h"

#include <exception>
#include <optional>

#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr int kIdleWaitSeconds = 5;
constexpr int kSettleStepMs = 100;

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
  scheme_.Clear();
}

void TExExportThread::Pass() {
  db::Session& session = *session_;
  if (!session.Connected()) {
    if (!session.Connect()) return;
    size_t doors = 0;
    if (!session.RunGuarded([&] {
          doors = LoadAccessScheme(session.GetQuery(), scheme_);
          session.GetQuery().GetTransaction().Commit();
        }))
      return;
    if (doors == 0) {
      session.RecordError("Access scheme not found or access scheme is empty");
      return;
    }
    session.SetConnected(true);
    Info("DB connection successful " + session.MainDatabase());
  }
  if (terminated_) return;

  if (!chained_ &&
      db::WholeSecondsBetween(clock_.Now(), last_session_) < int64_t{settings_.interval} * 60) {
    IdleWait(kIdleWaitSeconds);
    return;
  }
  RunSession();
  KeepExportState();
}

void TExExportThread::RunSession() {
  SessionBegins();
  if (leid_ == -1) {
    const std::optional<int64_t> answer = RequestLastEventId();
    leid_ = answer.value_or(-1);
    if (!answer) return;
    if (leid_ == -1) {
      Info("Start session");
      session_->RecordError("Unknown LEID");
      return;
    }
  }
  CollectLimits limits;
  limits.batch = settings_.export_batch;
  if (settings_.export_settle > 0) {
    const Settled settled = Settle(leid_);
    if (settled == Settled::kFailed) leid_ = -1;  // as after a failed collection
    if (settled != Settled::kYes) return;
    limits.last_id = settled_;
  }
  Info("Start session (LEID=" + std::to_string(leid_) + ")");
  if (settings_.export_settle > 0 && DebugMode())
    MainLog("[ExExportThread][DEBUG]events settled up to id=" + std::to_string(settled_), true);
  const int64_t session_leid = leid_;

  // The collection hands on the id it reached rather than moving the LEID as
  // it reads: a journal error that leaves it halfway (past events not sent)
  // leaves the LEID where the session began.
  std::optional<UploadBody> body;
  const std::optional<Collected> collected = Collect(leid_, limits, body);
  if (!collected) {
    leid_ = -1;  // the next session asks the server again
    return;
  }
  leid_ = collected->next_leid;
  const int sent = collected->records;
  if (sent > 0) {
    leid_ = -1;  // from here on only the server's answer decides
    const std::optional<int64_t> acknowledged = Upload(*body);
    leid_ = acknowledged.value_or(-1);
    if (!acknowledged) return;
  }

  // Only a server that moved on is sent the next batch at once; one that
  // keeps answering the same id waits for the interval, as before.
  chained_ = settings_.export_batch > 0 && sent >= settings_.export_batch && leid_ > session_leid;
  follow_at_once_ = chained_;
  last_session_ = clock_.Now();
  Info("End session. Events sent:" + std::to_string(sent));
  SessionSucceeded();
  KeptState().last_session->events_sent = sent;
  KeptState().exported->events_sent += sent;
}

void TExExportThread::KeepExportState() {
  ExportFigures& figures = *KeptState().exported;
  if (leid_ != -1) figures.leid = leid_;
  if (!figures.leid || !session_->Connected()) return;
  db::Query& query = session_->GetQuery();
  db::Transaction& snapshot = query.GetTransaction();
  try {
    snapshot.Commit();
    const std::optional<db::DateTime> oldest = OldestEventAfter(query, scheme_, *figures.leid);
    snapshot.Commit();
    figures.oldest_unsent.reset();
    if (oldest) figures.oldest_unsent = StampOf(*oldest);
    figures.lag_read = StampOf(clock_.Now());
    figures.lag_error.clear();
  } catch (const std::exception& e) {
    query.Close();
    snapshot.Rollback();
    figures.lag_error = e.what();
  }
}

TExExportThread::Settled TExExportThread::Settle(int64_t leid) {
  if (chained_ && settled_ > leid) return Settled::kYes;
  db::Session& session = *session_;
  int64_t highest = leid;
  bool read = session.RunGuarded([&] {
    db::Transaction& transaction = session.GetQuery().GetTransaction();
    transaction.Commit();
    highest = HighestEventId(session.GetQuery(), leid);
    transaction.Commit();
  });
  if (!read) return Settled::kFailed;
  // Nothing new: nothing to wait for. The wait counts sleep steps, not
  // clock readings, so that a clock set forward cannot cut it short.
  if (highest > leid) {
    for (int64_t step = int64_t{settings_.export_settle} * 1000 / kSettleStepMs; step > 0; --step) {
      clock_.Sleep(kSettleStepMs);
      if (terminated_) return Settled::kStopped;
    }
  }
  settled_ = highest;
  return Settled::kYes;
}

std::optional<Collected> TExExportThread::Collect(int64_t leid, const CollectLimits& limits,
                                                  std::optional<UploadBody>& body) {
  db::Session& session = *session_;
  // The records go straight into the body, so that a long history is held
  // once.
  EventCollector::DebugLog debug_log;
  if (DebugMode()) debug_log = [](const std::string& line) { MainLog(line, true); };
  Collected collected;
  const bool read = session.RunGuarded([&] {
    body.emplace(settings_.sig_login, settings_.offset);
    // A snapshot of this moment, ended when read, so none is held between
    // sessions.
    db::Transaction& snapshot = session.GetQuery().GetTransaction();
    snapshot.Commit();
    collected = CollectEvents(session.GetQuery(), scheme_, leid, *body, debug_log, limits);
    snapshot.Commit();
  });
  if (!read) return std::nullopt;
  return collected;
}

std::optional<int64_t> TExExportThread::RequestLastEventId() {
  PostResult result;
  try {
    result =
        PostJson(settings_.sig_url, Utf8ToAnsi(LoginBody(settings_.sig_login)), ExchangeOptions());
  } catch (const std::exception& e) {
    session_->RecordError(e.what());
    return std::nullopt;
  }
  return TakeReply(result, "LEID");
}

std::optional<int64_t> TExExportThread::Upload(UploadBody& body) {
  PostResult result;
  try {
    std::string text = body.Finish();
    if (DebugMode()) JSONDumper(text, true);
    result = PostJson(settings_.sig_url, text, ExchangeOptions());
  } catch (const std::exception& e) {
    // A body that cannot be built or dumped counts as a failed upload, like
    // an error of the client.
    session_->RecordError(e.what());
    return std::nullopt;
  }
  return TakeReply(result, "Export");
}

std::optional<int64_t> TExExportThread::TakeReply(const PostResult& result,
                                                  const std::string& request) {
  const std::string reply = result.answered ? AnsiToUtf8(result.body) : std::string();
  const ServerReply read = ReadServerReply(result.answered, result.result_code, reply, request);
  if (read.error.empty()) return read.leid;
  if (read.dump && DebugMode()) {
    try {
      JSONDumper(reply, false);
    } catch (const std::exception&) {
      return read.leid;  // a reply dump that is lost goes on without a LEID, unreported
    }
  }
  session_->RecordError(read.error);
  return std::nullopt;
}

}  // namespace orlen
