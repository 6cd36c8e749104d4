#include "service/export/session.h"

#include <exception>
#include <functional>
#include <future>
#include <utility>

#include "platform/codepage.h"
#include "service/export/tags.h"
#include "service/journal/journal.h"
#include "service/journal/journal_error.h"
#include "service/worker/login_request.h"
#include "service/worker/state_keeper.h"

namespace orlen {
namespace {

constexpr int kSettleStepMs = 100;

// A database stretch (Guarded); a journal that cannot be written there (a
// debug line of the collection) is no statement failure: it ends the session
// as it came, and the progress keeps its LEID, which a failed collection
// would give up.
Outcome GuardedRead(const std::function<void()>& stretch) {
  std::exception_ptr journal;
  Outcome outcome = Guarded([&] {
    try {
      stretch();
    } catch (const JournalError&) {
      journal = std::current_exception();
    }
  });
  if (journal) std::rethrow_exception(journal);
  return outcome;
}

}  // namespace

bool ExportJournal::Debug() const {
  return DebugMode();
}

void ExportJournal::Info(const std::string& text) {
  MainLog(kExportInfo + text, false);
}

void ExportJournal::Error(const std::string& text) {
  MainLog(kExportError + text, false);
}

void ExportJournal::DebugLine(const std::string& line) {
  MainLog(line, true);
}

void ExportJournal::Dump(const std::string& text, bool tx) {
  JSONDumper(text, tx);
}

ExportSession::ExportSession(const WorkerSettings& settings, ExportSink& sink, Clock& clock,
                             const std::atomic<bool>& stop)
    : settings_(settings),
      sink_(sink),
      clock_(clock),
      stop_(stop),
      progress_(settings.export_batch) {}

Outcome ExportSession::Open(db::Query& query) {
  size_t doors = 0;
  Outcome loaded = GuardedRead([&] {
    doors = LoadAccessScheme(query, scheme_);
    query.GetTransaction().Commit();
  });
  if (!loaded.Ok()) return loaded;
  if (doors == 0) return Outcome::Failed(kNoDoorsText);
  return Outcome::Done();
}

size_t ExportSession::Doors() const {
  return scheme_.size();
}

ExportSession::Reply ExportSession::TakeLastEventReply(const PostResult& result) {
  Reply answer = TakeReply(result, "LEID");
  if (answer.outcome.Ok() && answer.leid == -1) {
    sink_.Info("Start session");
    answer.outcome = Outcome::Failed(kUnknownLeidText);
  }
  return answer;
}

ExportSession::Reply ExportSession::RequestLastEvent(const TransportOptions& transport) {
  PostResult result;
  if (Outcome posted = PostLogin(settings_.sig_url, settings_.sig_login, transport, result);
      !posted.Ok())
    return {std::move(posted)};
  return TakeLastEventReply(result);
}

Outcome ExportSession::Run(db::Query& query, const TransportOptions& transport) {
  completed_ = false;
  counted_.reset();
  if (progress_.AsksServer()) {
    const Reply answer = RequestLastEvent(transport);
    if (!answer.outcome.Ok()) {
      progress_.LastEventFailed();
      return answer.outcome;
    }
    progress_.LastEventAnswered(answer.leid);
  }
  const int64_t from = *progress_.Now().leid;
  CollectLimits limits;
  limits.batch = settings_.export_batch;
  if (settings_.export_settle > 0) {
    Outcome settled = Settle(query, from);
    if (!settled.Ok()) return settled;
    limits.last_id = *progress_.Now().settled;
  }
  sink_.Info("Start session (LEID=" + std::to_string(from) + ")");
  if (settings_.export_settle > 0 && sink_.Debug())
    sink_.DebugLine(kExportDebug + std::string("events settled up to id=") +
                    std::to_string(limits.last_id));

  // The collection hands on the id it reached rather than moving the LEID as
  // it reads: a journal error that leaves it halfway (past events not sent)
  // leaves the LEID where the session began.
  std::optional<Batch> batch;
  if (progress_.TakeAhead(limits.last_id)) {
    for (const std::string& line : ahead_->debug_lines) sink_.DebugLine(line);
    ahead_->debug_lines.clear();
    batch = std::move(ahead_);
  }
  ahead_.reset();
  if (!batch) {
    Outcome read = Collect(query, {from, limits.last_id}, batch);
    if (!read.Ok()) {
      progress_.CollectFailed();
      return read;
    }
  }
  progress_.Collected(batch->collected.next_leid);
  const int sent = batch->collected.records;
  std::vector<Problem> problems;
  // Nothing at all after the LEID: is it above everything the database has?
  if (sent == 0 && progress_.Now().leid == from) {
    std::optional<int64_t> highest;
    Outcome read = HighestOfDatabase(query, highest);
    if (!read.Ok()) {
      progress_.CollectFailed();
      return read;
    }
    if (std::optional<std::string> ahead = LeidAheadOfDatabase(from, highest)) {
      sink_.Error(*ahead);
      problems.push_back({kProblemLeidAhead, *ahead});
    }
  }
  bool confirmed = true;
  if (sent > 0) {
    progress_.UploadStarts();
    // A full batch is followed at once by the next, which is therefore
    // collected while the server takes this one; it goes out only after
    // the answer, and only from where the answer says.
    std::optional<BatchKey> next;
    if (std::optional<int64_t> after = progress_.CollectAheadFrom(sent, batch->collected.next_leid))
      next = BatchKey{*after, limits.last_id};
    const Reply acknowledged = Upload(batch->body, transport, [&] {
      if (next && !stop_) CollectAhead(query, *next);  // a stop would drop it
    });
    if (!acknowledged.outcome.Ok()) {
      progress_.UploadFailed();
      KeepAhead();
      return acknowledged.outcome;
    }
    progress_.UploadAnswered(acknowledged.leid);
    KeepAhead();
    // A reply without an object (an empty 502 of a proxy, an HTML page)
    // ends the session as ever, but the server confirmed nothing.
    confirmed = acknowledged.leid != -1;
    if (!confirmed)
      problems.push_back(
          {kProblemUploadUnconfirmed,
           "export's last upload of " + std::to_string(sent) + (sent == 1 ? " event" : " events") +
               " was answered without a usable \"i\": the server confirmed none of them; they are "
               "sent again"});
  }

  Outcome done = Outcome::Done(std::move(problems));
  done.next_at_once = progress_.Completed(from, sent);
  KeepAhead();
  completed_ = true;
  if (confirmed) counted_ = sent;
  sink_.Info("End session. Events sent:" + std::to_string(sent));
  return done;
}

void ExportSession::KeepAhead() {
  if (!progress_.Now().ahead) ahead_.reset();
}

Outcome ExportSession::Settle(db::Query& query, int64_t leid) {
  if (!progress_.SettleReads()) return Outcome::Done();
  int64_t highest = leid;
  Outcome read = GuardedRead([&] {
    db::Transaction& transaction = query.GetTransaction();
    transaction.Commit();
    highest = HighestEventId(query, leid);
    transaction.Commit();
  });
  if (!read.Ok()) {
    progress_.SettleFailed();  // as after a failed collection
    return read;
  }
  // Nothing new: nothing to wait for. The wait counts sleep steps, not
  // clock readings, so that a clock set forward cannot cut it short.
  if (highest > leid) {
    for (int64_t step = int64_t{settings_.export_settle} * 1000 / kSettleStepMs; step > 0; --step) {
      clock_.Sleep(kSettleStepMs);
      if (stop_) return Outcome::Stopped();
    }
  }
  progress_.Settled(highest);
  return Outcome::Done();
}

Outcome ExportSession::HighestOfDatabase(db::Query& query, std::optional<int64_t>& highest) {
  return GuardedRead([&] {
    db::Transaction& transaction = query.GetTransaction();
    transaction.Commit();
    highest = HighestEventIdOfAll(query);
    transaction.Commit();
  });
}

Outcome ExportSession::Collect(db::Query& query, BatchKey key, std::optional<Batch>& batch) {
  // The records go straight into the body, so that a long history is held
  // once.
  EventCollector::DebugLog debug_log;
  if (sink_.Debug()) debug_log = [this](const std::string& line) { sink_.DebugLine(line); };
  Outcome read = GuardedRead([&] {
    batch.emplace(settings_, key);
    Read(query, *batch, debug_log);
  });
  if (!read.Ok()) batch.reset();
  return read;
}

void ExportSession::Read(db::Query& query, Batch& batch,
                         const EventCollector::DebugLog& debug_log) {
  // A snapshot of this moment, ended when read, so none is held between
  // sessions.
  db::Transaction& snapshot = query.GetTransaction();
  snapshot.Commit();
  CollectLimits limits;
  limits.batch = settings_.export_batch;
  limits.last_id = batch.key.last_id;
  batch.collected = CollectEvents(query, scheme_, batch.key.after, batch.body, debug_log, limits);
  snapshot.Commit();
}

void ExportSession::CollectAhead(db::Query& query, BatchKey key) {
  ahead_.reset();
  progress_.AheadFailed();
  Batch batch(settings_, key);
  // Its debug lines wait for the session that sends it, so that the journal
  // reads as without the overlap.
  EventCollector::DebugLog debug_log;
  if (sink_.Debug())
    debug_log = [&batch](const std::string& line) { batch.debug_lines.push_back(line); };
  try {
    Read(query, batch, debug_log);
  } catch (const std::exception&) {
    // Not lost: the next session collects the batch itself, through the
    // statement failure's handling when the failure is still there (a lost
    // connection fails the rollback too; that session meets it as well).
    try {
      query.GetTransaction().Rollback();
    } catch (const std::exception&) {
    }
    return;
  }
  ahead_ = std::move(batch);
  progress_.CollectedAhead(key);
}

ExportSession::Reply ExportSession::Upload(UploadBody& body, const TransportOptions& transport,
                                           const std::function<void()>& meanwhile) {
  PostResult result;
  try {
    const std::string text = body.Finish();
    if (sink_.Debug()) sink_.Dump(text, true);
    // The request on a thread of its own, the database on this one. The
    // future waits for the request on every way out of this scope, before
    // `text` goes.
    std::future<PostResult> answer = std::async(
        std::launch::async, [&] { return PostJson(settings_.sig_url, text, transport); });
    meanwhile();
    result = answer.get();
  } catch (const std::exception& e) {
    // A body that cannot be built or dumped counts as a failed upload, like
    // an error of the client.
    return {Outcome::Failed(e.what())};
  }
  return TakeReply(result, "Export");
}

ExportSession::Reply ExportSession::TakeReply(const PostResult& result,
                                              const std::string& request) {
  const std::string reply = result.answered ? AnsiToUtf8(result.body) : std::string();
  const ServerReply read = ReadServerReply(result, reply, request);
  if (read.error.empty()) return {Outcome::Done(), read.leid};
  if (read.dump && sink_.Debug()) {
    try {
      sink_.Dump(reply, false);
    } catch (const std::exception&) {
      return {Outcome::Done(), read.leid};  // a reply dump that is lost goes on without a LEID,
                                            // unreported
    }
  }
  return {Outcome::Failed(read.error), read.leid};
}

void ExportSession::KeepFigures(db::Query* query, ExportFigures& figures) {
  if (progress_.Now().leid) figures.leid = progress_.Now().leid;
  if (!figures.leid || query == nullptr) return;
  db::Transaction& snapshot = query->GetTransaction();
  try {
    snapshot.Commit();
    const std::optional<DateTime> oldest = OldestEventAfter(*query, scheme_, *figures.leid);
    snapshot.Commit();
    figures.oldest_unsent.reset();
    if (oldest) figures.oldest_unsent = StampOf(*oldest);
    figures.lag_read = StampOf(clock_.Now());
    figures.lag_error.clear();
  } catch (const std::exception& e) {
    query->Close();
    snapshot.Rollback();
    figures.lag_error = e.what();
  }
}

ExportSession::Preview ExportSession::Ahead(db::Query& query, int64_t leid) {
  Preview preview;
  preview.highest = HighestEventId(query, leid);
  // Nothing after it: as the export asks at every such session.
  if (preview.highest == leid)
    preview.leid_ahead = LeidAheadOfDatabase(leid, HighestEventIdOfAll(query));
  // Each session takes up one batch from where the server's answer to the
  // last one leaves it: the id of its last record.
  const int32_t batch = settings_.export_batch;
  for (;;) {
    UploadBody body(settings_.sig_login, settings_.offset);
    const Collected collected =
        CollectEvents(query, scheme_, leid, body, {}, CollectLimits{batch, preview.highest});
    leid = collected.next_leid;
    if (collected.records == 0) break;
    preview.events += collected.records;
    ++preview.uploads;
    if (batch == 0 || collected.records < batch) break;
  }
  return preview;
}

void ExportSession::Close() {
  scheme_.Clear();
  ahead_.reset();
  progress_.Ends();
}

}  // namespace orlen
