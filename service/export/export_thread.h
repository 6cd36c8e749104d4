#pragma once
// The event export worker: keeps its database session open, and whenever the
// export interval has run out asks the exchange server for the last event it
// holds (when not known), collects the newer events of the access scheme's
// doors up to the id settled at its start and uploads them, at most
// `export_batch` in one request.
#include <cstdint>
#include <string>

#include "service/db/session.h"
#include "service/exchange/client.h"
#include "service/export/records.h"
#include "service/worker/session_worker.h"

namespace orlen {

class TExExportThread : public SessionWorker {
 public:
  // The clock is used for every reading of the time and every sleep of the
  // loop; tests pass one that runs minutes in milliseconds. It must outlive
  // the thread.
  explicit TExExportThread(const WorkerSettings& settings, db::Clock& clock = db::SystemClock());
  ~TExExportThread() override;  // terminates and joins a running thread

  // Settings besides the workers' common ones, copied at construction, only
  // read by the thread.
  int32_t offset = 0;                          // time zone offset, sent as "z"
  int32_t export_batch = kDefaultExportBatch;  // most records per upload; 0: no limit
  // Seconds the writers of the installation are given to commit the events
  // whose ids they have taken; 0: no wait, no limit.
  int32_t export_settle = kDefaultExportSettle;

 private:
  void Begin() override;
  void Pass() override;
  void End() override;
  // Sets settled_ for the session: the highest event id of all doors after
  // the LEID, read now and then waited on for export_settle seconds, since a
  // writer may commit an event after one with a higher id. Every id up to it
  // was taken before the read, so once the installation's writers have had
  // the settle time, all of them that will ever be committed are. Chained
  // batches keep it while it is ahead of the LEID. False when it ended the
  // pass (a statement failure, or a stop during the wait).
  bool Settle();
  // The last-event request. False when it ended the pass.
  bool RequestLastEventId();
  // The upload of a session's body. False when it ended the pass.
  bool Upload(UploadBody& body);
  // The reply of the "LEID" or the "Export" request: a usable "i" becomes the
  // LEID. False when it recorded an error, which ends the pass; true also
  // when the reply held no object, with the LEID left at -1.
  bool TakeReply(const PostResult& result, const std::string& request);

  // Thread state, touched only by the thread between Start and WaitFor.
  AccessScheme scheme_;
  int64_t leid_ = -1;
  db::DateTime last_session_;
  // The server took in a full batch: more may wait behind it, so the next
  // session is due at once (follow_at_once_: without the loop's 100 ms step,
  // which would otherwise be paid per batch). Kept until a session
  // completes, so that one that ends early is tried again after the error
  // pause.
  bool chained_ = false;
  // The id the sessions collect up to while export_settle is on.
  int64_t settled_ = -1;
};

}  // namespace orlen
