#pragma once
// One export session, step by step: the opening after a connect (the access
// scheme), the last-event request and its reply, the settle time, the
// collection, the upload and the figures for the operators. The worker runs
// them all; the commissioning check runs the opening and the reply with a
// sink that writes nothing, and sees from the same code what the worker
// would do. Each step ends with an Outcome; the LEID and what it allows next
// are the progress value's (progress.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/exchange/client.h"
#include "service/export/events.h"
#include "service/export/progress.h"
#include "service/export/records.h"
#include "service/settings/worker_settings.h"
#include "service/worker/outcome.h"
#include "service/worker/pacing.h"

namespace orlen {

// The session's texts of the worker's error state and journal.
inline constexpr char kNoDoorsText[] = "Access scheme not found or access scheme is empty";
inline constexpr char kUnknownLeidText[] = "Unknown LEID";

// Where the session's journal lines and dumps go. This base writes nothing:
// the check's.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Debug lines and dumps are wanted.
  virtual bool Debug() const { return false; }
  // "[ExExportThread][INFO]" + text, "[ExExportThread][ERROR]" + text.
  virtual void Info(const std::string&) {}
  virtual void Error(const std::string&) {}
  // A whole "[ExExportThread][DEBUG]" line.
  virtual void DebugLine(const std::string&) {}
  // A dump of a body sent (tx) or a reply; throws when it cannot be written.
  virtual void Dump(const std::string&, bool /*tx*/) {}
};

// The worker's: the journal and the dump files.
class ExportJournal : public ExportSink {
 public:
  bool Debug() const override;
  void Info(const std::string& text) override;
  void Error(const std::string& text) override;
  void DebugLine(const std::string& line) override;
  void Dump(const std::string& text, bool tx) override;
};

class ExportSession {
 public:
  // settings: the worker's (the address, the login, the offset, the batch
  // and the settle time are used). clock: the settle wait's sleeps and the
  // figures' time. stop: a wait or a collection ahead ends early when it
  // becomes true. All of them must outlive the session.
  ExportSession(const WorkerSettings& settings, ExportSink& sink, Clock& clock,
                const std::atomic<bool>& stop);

  // After each connect: loads the access scheme (the query's transaction
  // ended). Fails with kNoDoorsText when it has no door; the connection
  // stays open and counts as not connected, so the next pass loads it again.
  Outcome Open(db::Query& query);
  size_t Doors() const;

  // A reply of the server as the session takes it: the LEID it gives (-1:
  // none), or the failure.
  struct Reply {
    Outcome outcome;
    int64_t leid = -1;
  };
  // The reply of the last-event request ("LEID"). One without an object
  // writes "Start session" and fails with kUnknownLeidText.
  Reply TakeLastEventReply(const PostResult& result);

  // One session once it is due: the last-event request when the LEID is not
  // known, the settle time, the collection and the upload. Done with
  // next_at_once when the server took a full batch and moved on.
  Outcome Run(db::Query& query, const TransportOptions& transport);

  // The last session ran through (its closing line may not have been
  // written), and the events it counts for the operators: nothing when the
  // server confirmed none of them.
  bool Completed() const { return completed_; }
  std::optional<int> Counted() const { return counted_; }
  // The next session is due at once, whatever the interval.
  bool DueAtOnce() const { return progress_.Now().chained; }

  // The figures after each session, whatever its outcome: the LEID last
  // known and how far behind the export is, the oldest event after it read
  // as the next collection would read it. `query`: nothing while the worker
  // is not connected (nothing is read then, nor when no LEID was ever known);
  // a reading that fails is kept as such, and the next session finds a
  // broken connection itself.
  void KeepFigures(db::Query* query, ExportFigures& figures);

  // What the sessions from `leid` on would send, each at most `export_batch`
  // events, up to the highest event id there is now; with nothing after
  // `leid`, the text that says the LEID is above every event id of the
  // database, when it is. Throws.
  struct Preview {
    int64_t highest = 0;
    int64_t events = 0;
    int64_t uploads = 0;
    std::optional<std::string> leid_ahead;
  };
  Preview Ahead(db::Query& query, int64_t leid);

  // The worker ends: the access scheme and a batch collected ahead go.
  void Close();

 private:
  // The events of one upload: the records in their body, collected after
  // `key.after` within `key.last_id`, and, for a batch collected ahead, its
  // debug lines, written when the batch is used.
  struct Batch {
    Batch(const WorkerSettings& s, BatchKey key) : key(key), body(s.sig_login, s.offset) {}
    BatchKey key;
    UploadBody body;
    Collected collected;
    std::vector<std::string> debug_lines;
  };
  // The reply of the "LEID" or the "Export" request: its usable "i", else
  // -1, or the failure.
  Reply TakeReply(const PostResult& result, const std::string& request);
  Reply RequestLastEvent(const TransportOptions& transport);
  // Settles the id the session collects up to: the highest event id of all
  // doors after the LEID, read now and then waited on for export_settle
  // seconds, since a writer may commit an event after one with a higher id.
  // Every id up to it was taken before the read, so once the installation's
  // writers have had the settle time, all of them that will ever be
  // committed are.
  Outcome Settle(db::Query& query, int64_t leid);
  Outcome Collect(db::Query& query, BatchKey key, std::optional<Batch>& batch);
  // The reading itself, in a snapshot of its own; throws what the database
  // and the records throw.
  void Read(db::Query& query, Batch& batch, const EventCollector::DebugLog& debug_log);
  // The next batch, while an upload waits; nothing there when the reading
  // failed.
  void CollectAhead(db::Query& query, BatchKey key);
  // The highest event id of the database (nothing inside: it holds none).
  Outcome HighestOfDatabase(db::Query& query, std::optional<int64_t>& highest);
  // The upload of a body: the LEID the server acknowledged (-1 when its
  // reply gave none). `meanwhile` runs on this thread while the server takes
  // it.
  Reply Upload(UploadBody& body, const TransportOptions& transport,
               const std::function<void()>& meanwhile);
  // Drops a batch collected ahead that the progress gave up.
  void KeepAhead();

  const WorkerSettings& settings_;
  ExportSink& sink_;
  Clock& clock_;
  const std::atomic<bool>& stop_;
  AccessScheme scheme_;
  ExportProgress progress_;
  // At most this one and the one being uploaded are held.
  std::optional<Batch> ahead_;
  bool completed_ = false;
  std::optional<int> counted_;
};

}  // namespace orlen
