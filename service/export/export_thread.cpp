#include "service/export/export_thread.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "service/export/events.h"
#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr int kIdleWaitSeconds = 5;
constexpr int kSettleStepMs = 100;

}  // namespace

// The events are read in a snapshot: read-committed, a batch of events
// committed while a collection runs would show only from where the collection
// had got to, and the LEID would move past the rest for good.
TExExportThread::TExExportThread(const WorkerSettings& s, db::Clock& clock)
    : SessionWorker(s, "[ExExportThread]", {.snapshot_query = true}, clock),
      offset(s.offset),
      export_batch(s.export_batch),
      export_settle(s.export_settle) {}

TExExportThread::~TExExportThread() {
  Terminate();
  WaitFor();
}

void TExExportThread::Begin() {
  leid_ = -1;
  last_session_ = db::TwelveMonthsBefore(clock_.Now());  // the first session is due at once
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

  if (!chained_ && db::WholeSecondsBetween(clock_.Now(), last_session_) < int64_t{interval} * 60) {
    session.IdleWait(kIdleWaitSeconds);
    return;
  }
  if (leid_ == -1 && !RequestLastEventId()) return;
  if (leid_ == -1) {
    Info("Start session");
    session.RecordError("Unknown LEID");
    return;
  }
  CollectLimits limits;
  limits.batch = export_batch;
  if (export_settle > 0) {
    if (!Settle()) return;
    limits.last_id = settled_;
  }
  Info("Start session (LEID=" + std::to_string(leid_) + ")");
  if (export_settle > 0 && DebugMode())
    MainLog("[ExExportThread][DEBUG]events settled up to id=" + std::to_string(settled_), true);
  const int64_t session_leid = leid_;

  // The records go straight into the body, so that a long history is held
  // once. The collection advances its own copy of the LEID: a journal error
  // that leaves it halfway (past events not sent) must not leave the LEID
  // there.
  std::optional<UploadBody> body;
  EventCollector::DebugLog debug_log;
  if (DebugMode()) debug_log = [](const std::string& line) { MainLog(line, true); };
  int64_t collected_leid = leid_;
  bool collected = session.RunGuarded([&] {
    body.emplace(sig_login, offset);
    // A snapshot of this moment, ended when read, so none is held between
    // sessions.
    db::Transaction& snapshot = session.GetQuery().GetTransaction();
    snapshot.Commit();
    CollectEvents(session.GetQuery(), scheme_, collected_leid, *body, debug_log, limits);
    snapshot.Commit();
  });
  if (!collected) {
    leid_ = -1;  // the next session asks the server again
    return;
  }
  leid_ = collected_leid;
  int sent = body->count();
  if (sent > 0 && !Upload(*body)) return;

  // Only a server that moved on is sent the next batch at once; one that
  // keeps answering the same id waits for the interval, as before.
  chained_ = export_batch > 0 && sent >= export_batch && leid_ > session_leid;
  follow_at_once_ = chained_;
  last_session_ = clock_.Now();
  Info("End session. Events sent:" + std::to_string(sent));
}

bool TExExportThread::Settle() {
  if (chained_ && settled_ > leid_) return true;
  db::Session& session = *session_;
  int64_t highest = leid_;
  bool read = session.RunGuarded([&] {
    db::Transaction& transaction = session.GetQuery().GetTransaction();
    transaction.Commit();
    highest = HighestEventId(session.GetQuery(), leid_);
    transaction.Commit();
  });
  if (!read) {
    leid_ = -1;  // as after a failed collection
    return false;
  }
  // Nothing new: nothing to wait for. The wait counts sleep steps, not
  // clock readings, so that a clock set forward cannot cut it short.
  if (highest > leid_) {
    for (int64_t step = int64_t{export_settle} * 1000 / kSettleStepMs; step > 0; --step) {
      clock_.Sleep(kSettleStepMs);
      if (terminated_) return false;
    }
  }
  settled_ = highest;
  return true;
}

bool TExExportThread::RequestLastEventId() {
  PostResult result;
  try {
    result = PostJson(sig_url, Utf8ToAnsi(LoginBody(sig_login)), ExchangeOptions());
  } catch (const std::exception& e) {
    session_->RecordError(e.what());
    return false;
  }
  return TakeReply(result, "LEID");
}

bool TExExportThread::Upload(UploadBody& body) {
  leid_ = -1;  // from here on only the server's answer decides
  PostResult result;
  try {
    std::string text = body.Finish();
    if (DebugMode()) JSONDumper(text, true);
    result = PostJson(sig_url, text, ExchangeOptions());
  } catch (const std::exception& e) {
    // A body that cannot be built or dumped counts as a failed upload, like
    // an error of the client.
    session_->RecordError(e.what());
    return false;
  }
  return TakeReply(result, "Export");
}

bool TExExportThread::TakeReply(const PostResult& result, const std::string& request) {
  const std::string reply = result.answered ? AnsiToUtf8(result.body) : std::string();
  const ServerReply read = ReadServerReply(result.answered, result.result_code, reply, request);
  leid_ = read.leid;
  if (read.error.empty()) return true;
  if (read.dump && DebugMode()) {
    try {
      JSONDumper(reply, false);
    } catch (const std::exception&) {
      return true;  // a reply dump that is lost goes on without a LEID, unreported
    }
  }
  session_->RecordError(read.error);
  return false;
}

}  // namespace orlen
