#pragma once
// The export's progress from session to session: the id of the last event
// the server is known to hold (or unknown: the server is asked first), and
// what the last answer allows next. Each answer and each failure of a session
// is one transition; the session carries out what it decides. No database,
// no network.
#include <cstdint>
#include <optional>

namespace orlen {

// Where a collection begins (after this id) and how far it may read (no
// event after `last_id`).
struct BatchKey {
  int64_t after = 0;
  int64_t last_id = 0;
  bool operator==(const BatchKey&) const = default;
};

class ExportProgress {
 public:
  struct State {
    // Nothing: unknown, so the next session asks the server first.
    std::optional<int64_t> leid;
    // The server took in a full batch and moved on: more may wait behind
    // it, so the next session is due at once. Kept until a session
    // completes, so that one that ends early is tried again after the error
    // pause rather than after the interval.
    bool chained = false;
    // The id the sessions collect up to while the settle time is on;
    // chained batches keep it while it is ahead of the LEID.
    std::optional<int64_t> settled;
    // The batch collected while the server took the one before: the next
    // session sends it when it starts from there with the same limit.
    std::optional<BatchKey> ahead;
    bool operator==(const State&) const = default;
  };

  // batch: the most records of one upload (0: no limit).
  explicit ExportProgress(int32_t batch) : batch_(batch) {}
  ExportProgress(int32_t batch, State state) : batch_(batch), state_(state) {}
  const State& Now() const { return state_; }

  // Decisions.
  // The session begins with the last-event request.
  bool AsksServer() const { return !state_.leid; }
  // The settle time needs a fresh reading of the highest id (chained
  // batches keep the id they settled on while it is ahead of the LEID).
  bool SettleReads() const;
  // A batch collected ahead is sent instead of a fresh collection when it
  // begins at the LEID and has the same limit. Either way it is given up.
  bool TakeAhead(int64_t last_id);
  // After a collection of `records` reaching `next_leid`: a full batch is
  // followed at once by the next, which is collected from there while the
  // server takes this one. Nothing: no collection ahead.
  std::optional<int64_t> CollectAheadFrom(int records, int64_t next_leid) const;

  // Transitions.
  // The last-event reply gave the server's LEID.
  void LastEventAnswered(int64_t leid) { Set(leid); }
  // The last-event request failed, or its reply held no object.
  void LastEventFailed() { state_.leid.reset(); }
  // The settle read: the highest id now. Its failure is a database failure,
  // after which the server is asked again, as after a failed collection.
  void Settled(int64_t highest) { state_.settled = highest; }
  void SettleFailed() { state_.leid.reset(); }
  // A collection reached `next_leid` (the last record's id, or past the
  // leading events that are not exported).
  void Collected(int64_t next_leid) { Set(next_leid); }
  // A collection, or the reading of the database's highest id, failed: the
  // next session asks the server again.
  void CollectFailed() { state_.leid.reset(); }
  // From the upload on, only the server's answer decides the LEID.
  void UploadStarts() { state_.leid.reset(); }
  // The next batch was collected while the upload waited, or its reading
  // failed (the session that needs it collects it again itself).
  void CollectedAhead(BatchKey key) { state_.ahead = key; }
  void AheadFailed() { state_.ahead.reset(); }
  // The upload failed (no answer, an error, an unusable reply): unknown.
  void UploadFailed();
  // The server acknowledged `leid`; -1: it answered without a usable "i"
  // and confirmed nothing.
  void UploadAnswered(int64_t leid);
  // The session that began at `from` ran through with `records` sent. Only
  // a server that moved on after a full batch is sent the next one at once;
  // one that keeps answering the same id waits for the interval. True: the
  // next session follows at once.
  bool Completed(int64_t from, int records);
  // The worker ends: nothing collected ahead outlives it.
  void Ends() { state_.ahead.reset(); }

 private:
  // -1 stands for unknown wherever an id comes from, as in the replies.
  void Set(int64_t leid);

  int32_t batch_;
  State state_;
};

}  // namespace orlen
