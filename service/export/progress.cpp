/*
 * Decides from one shared state whether the next session may build on the last. While the LEID is
 * empty, a settled id is not reused and no batch ahead fits. Completed judges the LEID that
 * UploadAnswered left, so it comes after it.
 */
#include "service/export/progress.h"

namespace orlen {

bool ExportProgress::SettleReads() const {
  // Strictly greater: with both at 500, nothing is left below the settled id.
  return !(state_.chained && state_.settled && state_.leid && *state_.settled > *state_.leid);
}

bool ExportProgress::TakeAhead(int64_t last_id) {
  const bool fits = state_.ahead && state_.leid && state_.ahead->after == *state_.leid &&
                    state_.ahead->last_id == last_id;
  state_.ahead.reset();
  return fits;
}

std::optional<int64_t> ExportProgress::CollectAheadFrom(int records, int64_t next_leid) const {
  if (batch_ > 0 && records >= batch_) return next_leid;
  return std::nullopt;
}

void ExportProgress::Set(int64_t leid) {
  state_.leid.reset();
  if (leid != -1) state_.leid = leid;
}

void ExportProgress::UploadFailed() {
  state_.leid.reset();
  state_.ahead.reset();
}

void ExportProgress::UploadAnswered(int64_t leid) {
  if (leid == -1) {
    UploadFailed();
    return;
  }
  Set(leid);
}

bool ExportProgress::Completed(int64_t from, int records) {
  // With batch 100 and from 500, 100 records answered by 600 chain; an answer of 500 does not.
  state_.chained = batch_ > 0 && records >= batch_ && state_.leid && *state_.leid > from;
  if (!state_.chained) state_.ahead.reset();  // not held until the interval has run out
  return state_.chained;
}

}  // namespace orlen
