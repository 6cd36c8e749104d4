#include "service/export/export_thread.h"

#include <exception>
#include <future>
#include <optional>
#include <vector>

#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "service/journal/journal.h"

namespace orlen {
namespace {

constexpr int kSettleStepMs = 100;

}  // namespace

// The events are read in a snapshot: read-committed, a batch of events
// committed while a collection runs would show only from where the collection
// had got to, and the LEID would move past the rest for good.
TExExportThread::TExExportThread(const WorkerSettings& settings, Clock& clock, StateReport report)
    : SessionWorker(settings, clock),
      loop_(*this, "[ExExportThread]", {.snapshot_query = true}, std::move(report)) {}

void TExExportThread::Begin() {
  KeptState().exported.emplace();
}

bool TExExportThread::RunGuarded(const std::function<void()>& stretch) {
  failure_ = Guarded(stretch);
  return failure_.Ok();
}

void TExExportThread::End() {
  scheme_.Clear();
  ahead_.reset();
}

Outcome TExExportThread::Opened() {
  db::Session& session = *session_;
  size_t doors = 0;
  if (!RunGuarded([&] {
        doors = LoadAccessScheme(session.GetQuery(), scheme_);
        session.GetQuery().GetTransaction().Commit();
      }))
    return failure_;
  if (doors == 0) return Outcome::Failed("Access scheme not found or access scheme is empty");
  return Outcome::Done();
}

Outcome TExExportThread::RunSession() {
  if (DebugMode()) RemoveExpiredDumps();
  if (leid_ == -1) {
    const std::optional<int64_t> answer = RequestLastEventId();
    leid_ = answer.value_or(-1);
    if (!answer) return failure_;
    if (leid_ == -1) {
      Info("Start session");
      return Outcome::Failed("Unknown LEID");
    }
  }
  CollectLimits limits;
  limits.batch = settings_.export_batch;
  if (settings_.export_settle > 0) {
    const Settled settled = Settle(leid_);
    if (settled == Settled::kFailed) leid_ = -1;  // as after a failed collection
    if (settled == Settled::kFailed) return failure_;
    if (settled == Settled::kStopped) return Outcome::Stopped();
    limits.last_id = settled_;
  }
  Info("Start session (LEID=" + std::to_string(leid_) + ")");
  if (settings_.export_settle > 0 && DebugMode())
    MainLog("[ExExportThread][DEBUG]events settled up to id=" + std::to_string(settled_), true);
  const int64_t session_leid = leid_;

  // The collection hands on the id it reached rather than moving the LEID as
  // it reads: a journal error that leaves it halfway (past events not sent)
  // leaves the LEID where the session began. A batch collected ahead counts
  // only where a fresh collection would begin, with the same limits.
  std::optional<Batch> batch;
  if (ahead_ && ahead_->after == leid_ && ahead_->last_id == limits.last_id) {
    batch = std::move(ahead_);
    for (const std::string& line : batch->debug_lines) MainLog(line, true);
    batch->debug_lines.clear();
  }
  ahead_.reset();
  if (!batch) batch = Collect(leid_, limits);
  if (!batch) {
    // The next session asks the server again; a journal line that could not
    // be written ended the collection without moving the LEID.
    if (!JournalFailing()) leid_ = -1;
    return failure_;
  }
  leid_ = batch->collected.next_leid;
  const int sent = batch->collected.records;
  std::vector<Problem> problems;
  // Nothing at all after the LEID: is it above everything the database has?
  if (sent == 0 && leid_ == session_leid) {
    std::optional<std::optional<int64_t>> highest = HighestOfDatabase();
    if (!highest) {
      leid_ = -1;  // a statement failure, as after a failed collection
      return failure_;
    }
    if (std::optional<std::string> ahead = LeidAheadOfDatabase(leid_, *highest)) {
      MainLog("[ExExportThread][ERROR]" + *ahead, false);
      problems.push_back({kProblemLeidAhead, *ahead});
    }
  }
  bool confirmed = true;
  if (sent > 0) {
    leid_ = -1;  // from here on only the server's answer decides
    // A full batch is followed at once by the next, which is therefore
    // collected while the server takes this one; it goes out only after
    // the answer, and only from where the answer says.
    const bool full = settings_.export_batch > 0 && sent >= settings_.export_batch;
    const std::optional<int64_t> next =
        full ? std::optional<int64_t>(batch->collected.next_leid) : std::nullopt;
    const std::optional<int64_t> acknowledged = Upload(batch->body, next, limits);
    leid_ = acknowledged.value_or(-1);
    if (leid_ == -1) ahead_.reset();
    if (!acknowledged) return failure_;
    // A reply without an object (an empty 502 of a proxy, an HTML page)
    // ends the session as ever, but the server confirmed nothing.
    confirmed = *acknowledged != -1;
    if (!confirmed)
      problems.push_back(
          {kProblemUploadUnconfirmed,
           "export's last upload of " + std::to_string(sent) + (sent == 1 ? " event" : " events") +
               " was answered without a usable \"i\": the server confirmed none of them; they are "
               "sent again"});
  }

  // Only a server that moved on is sent the next batch at once; one that
  // keeps answering the same id waits for the interval, as before.
  chained_ = settings_.export_batch > 0 && sent >= settings_.export_batch && leid_ > session_leid;
  if (!chained_) ahead_.reset();  // not held until the interval has run out
  Outcome done = Outcome::Done(std::move(problems));
  done.next_at_once = chained_;
  Info("End session. Events sent:" + std::to_string(sent));
  sent_.reset();
  if (confirmed) sent_ = sent;
  return done;
}

void TExExportThread::KeepFigures(WorkerState& state) {
  if (!sent_) return;
  state.last_session->events_sent = *sent_;
  state.exported->events_sent += *sent_;
}

std::optional<std::optional<int64_t>> TExExportThread::HighestOfDatabase() {
  std::optional<int64_t> highest;
  db::Session& session = *session_;
  const bool read = RunGuarded([&] {
    db::Transaction& transaction = session.GetQuery().GetTransaction();
    transaction.Commit();
    highest = HighestEventIdOfAll(session.GetQuery());
    transaction.Commit();
  });
  if (!read) return std::nullopt;
  return highest;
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
  bool read = RunGuarded([&] {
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

std::optional<TExExportThread::Batch> TExExportThread::Collect(int64_t leid,
                                                               const CollectLimits& limits) {
  // The records go straight into the body, so that a long history is held
  // once.
  EventCollector::DebugLog debug_log;
  if (DebugMode()) debug_log = [](const std::string& line) { MainLog(line, true); };
  std::optional<Batch> batch;
  const bool read = RunGuarded([&] {
    batch.emplace(settings_, leid, limits.last_id);
    Read(*batch, limits, debug_log);
  });
  if (!read) return std::nullopt;
  return batch;
}

void TExExportThread::Read(Batch& batch, const CollectLimits& limits,
                           const EventCollector::DebugLog& debug_log) {
  // A snapshot of this moment, ended when read, so none is held between
  // sessions.
  db::Session& session = *session_;
  db::Transaction& snapshot = session.GetQuery().GetTransaction();
  snapshot.Commit();
  batch.collected =
      CollectEvents(session.GetQuery(), scheme_, batch.after, batch.body, debug_log, limits);
  snapshot.Commit();
}

void TExExportThread::CollectAhead(int64_t leid, const CollectLimits& limits) {
  ahead_.reset();
  Batch batch(settings_, leid, limits.last_id);
  // Its debug lines wait for the session that sends it, so that the journal
  // reads as without the overlap.
  EventCollector::DebugLog debug_log;
  if (DebugMode())
    debug_log = [&batch](const std::string& line) { batch.debug_lines.push_back(line); };
  try {
    Read(batch, limits, debug_log);
  } catch (const std::exception&) {
    // Not lost: the next session collects the batch itself, through the
    // statement failure's handling when the failure is still there (a lost
    // connection fails the rollback too; that session meets it as well).
    try {
      session_->GetQuery().GetTransaction().Rollback();
    } catch (const std::exception&) {
    }
    return;
  }
  ahead_ = std::move(batch);
}

std::optional<int64_t> TExExportThread::RequestLastEventId() {
  PostResult result;
  failure_ = Post(settings_.sig_url, Utf8ToAnsi(LoginBody(settings_.sig_login)), result);
  if (!failure_.Ok()) return std::nullopt;
  return TakeReply(result, "LEID");
}

std::optional<int64_t> TExExportThread::Upload(UploadBody& body, std::optional<int64_t> ahead,
                                               const CollectLimits& limits) {
  PostResult result;
  try {
    const std::string text = body.Finish();
    if (DebugMode()) JSONDumper(text, true);
    // The request on a thread of its own, the database on this one. The
    // future waits for the request on every way out of this scope, before
    // `text` goes.
    const TransportOptions options = ExchangeOptions();
    std::future<PostResult> answer =
        std::async(std::launch::async, [&] { return PostJson(settings_.sig_url, text, options); });
    if (ahead && !terminated_) CollectAhead(*ahead, limits);  // a stop would drop it
    result = answer.get();
  } catch (const std::exception& e) {
    // A body that cannot be built or dumped counts as a failed upload, like
    // an error of the client.
    failure_ = Outcome::Failed(e.what());
    return std::nullopt;
  }
  return TakeReply(result, "Export");
}

std::optional<int64_t> TExExportThread::TakeReply(const PostResult& result,
                                                  const std::string& request) {
  const std::string reply = result.answered ? AnsiToUtf8(result.body) : std::string();
  const ServerReply read = ReadServerReply(result, reply, request);
  if (read.error.empty()) return read.leid;
  if (read.dump && DebugMode()) {
    try {
      JSONDumper(reply, false);
    } catch (const std::exception&) {
      return read.leid;  // a reply dump that is lost goes on without a LEID, unreported
    }
  }
  failure_ = Outcome::Failed(read.error);
  return std::nullopt;
}

}  // namespace orlen
