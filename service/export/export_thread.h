#pragma once
// The event export worker: keeps its database session open, and whenever the
// export interval has run out asks the exchange server for the last event it
// holds (when not known), collects the newer events of the access scheme's
// doors up to the id settled at its start and uploads them, at most
// `export_batch` in one request. While a full batch waits for the server's
// answer, the next one is collected, so that a backlog costs the larger of
// the reading and the server's time rather than their sum.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/exchange/client.h"
#include "service/export/events.h"
#include "service/export/records.h"
#include "service/worker/session_worker.h"
#include "service/worker/worker_loop.h"

namespace orlen {

class TExExportThread : public SessionWorker {
 public:
  // The clock is used for every reading of the time and every sleep of the
  // loop; tests pass one that runs minutes in milliseconds. It must outlive
  // the thread. Besides the workers' common settings it takes `offset` (sent
  // as "z"), `export_batch` (most records per upload; 0: no limit) and
  // `export_settle` (seconds the writers of the installation are given to
  // commit the events whose ids they have taken; 0: no wait, no limit).
  // report: takes the worker's state for the operators after each change.
  explicit TExExportThread(const WorkerSettings& settings, Clock& clock = SystemClock(),
                           StateReport report = {});

 private:
  void Begin() override;
  // Loads the access scheme after each connect.
  Outcome Opened() override;
  Outcome Run() override { return RunSession(); }
  void KeepFigures(WorkerState& state) override;
  void SessionEnded() override { KeepExportState(); }
  void End() override;
  // One session once the interval has run out. The LEID is decided here
  // alone, from what each step gives back.
  Outcome RunSession();
  // A guarded stretch; false when it failed, its Outcome kept in failure_.
  bool RunGuarded(const std::function<void()>& stretch);
  // The last-event request: the LEID the server gave (-1 for a reply
  // without an object), or nothing when it ended the pass.
  std::optional<int64_t> RequestLastEventId();
  enum class Settled { kYes, kFailed, kStopped };
  // Sets settled_ for the session: the highest event id of all doors after
  // `leid`, read now and then waited on for export_settle seconds, since a
  // writer may commit an event after one with a higher id. Every id up to it
  // was taken before the read, so once the installation's writers have had
  // the settle time, all of them that will ever be committed are. Chained
  // batches keep it while it is ahead of the LEID. kFailed: a statement
  // failure ended the pass; kStopped: a stop during the wait did.
  Settled Settle(int64_t leid);
  // The events of one upload: the records in their body, collected after
  // `after` within `last_id` (CollectLimits), and, for a batch collected
  // ahead, its debug lines, written when the batch is used.
  struct Batch {
    Batch(const WorkerSettings& s, int64_t after, int64_t last_id)
        : after(after), last_id(last_id), body(s.sig_login, s.offset) {}
    int64_t after;
    int64_t last_id;
    UploadBody body;
    Collected collected;
    std::vector<std::string> debug_lines;
  };
  // The highest event id of the database (nothing inside: it holds none),
  // or nothing after a statement failure.
  std::optional<std::optional<int64_t>> HighestOfDatabase();
  // The events after `leid`, or nothing after a statement failure.
  std::optional<Batch> Collect(int64_t leid, const CollectLimits& limits);
  // The reading itself, in a snapshot of its own; throws what the database
  // and the records throw.
  void Read(Batch& batch, const CollectLimits& limits, const EventCollector::DebugLog& debug_log);
  // The next batch, after `leid`, into ahead_ while an upload waits;
  // nothing there when the reading failed (the session that needs the batch
  // reads it again and meets the failure itself).
  void CollectAhead(int64_t leid, const CollectLimits& limits);
  // The upload of a session's body: the LEID the server acknowledged (-1
  // when its reply gave none), or nothing when it ended the pass. With
  // `ahead` the batch after it is collected while the server takes this one.
  std::optional<int64_t> Upload(UploadBody& body, std::optional<int64_t> ahead,
                                const CollectLimits& limits);
  // The reply of the "LEID" or the "Export" request: its usable "i", else
  // -1. Nothing when it recorded an error, which ends the pass.
  std::optional<int64_t> TakeReply(const PostResult& result, const std::string& request);
  // After each session, whatever its outcome, for the operators: the LEID
  // last known and how far behind the export is, the oldest event after it
  // read as the next collection would read it. Reads nothing while the
  // session is not connected or no LEID was ever known; a reading that fails
  // is kept as such, and the next session finds a broken connection itself.
  void KeepExportState();

  // Thread state, touched only by the thread between Start and WaitFor.
  AccessScheme scheme_;
  int64_t leid_ = -1;  // -1: to be asked of the server
  // The server took in a full batch: more may wait behind it, so the next
  // session is due at once (Outcome::next_at_once: without the loop's 100 ms
  // step, which would otherwise be paid per batch). Kept until a session
  // completes, so that one that ends early is tried again after the error
  // pause.
  bool chained_ = false;
  // The id the sessions collect up to while export_settle is on.
  int64_t settled_ = -1;
  // The batch after the last one the server took in, collected while it
  // took it: the next session sends it when it starts from there with the
  // same limits, and collects afresh otherwise. At most this one and the
  // one being uploaded are held.
  std::optional<Batch> ahead_;
  // How the step that ended the session failed.
  Outcome failure_;
  // The events the last session that ran through sent, when the server
  // confirmed them: for KeepFigures.
  std::optional<int> sent_;
  WorkerLoop loop_;  // last: its thread ends before the members it uses go
};

}  // namespace orlen
