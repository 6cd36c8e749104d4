/*
 * Turns the loop's reports into one state and hands it on when it changed or has aged. A session
 * opens with SessionBegins and is closed by the first call that gives it an outcome; later closing
 * calls leave that record alone.
 */
#include "service/worker/state_keeper.h"

#include <cstdlib>

#include "service/worker/pacing.h"
#include "shared/text/text.h"

namespace orlen {

StateKeeper::StateKeeper(int64_t interval_minutes, StateReport report)
    : interval_(interval_minutes), report_(std::move(report)) {
  state_.interval = interval_minutes;
}

void StateKeeper::Enter(Activity activity, Stamp now, std::optional<Stamp> next) {
  // Repeated calls with the same activity keep the time it began, so idle passes leave the state
  // equal to the published one.
  if (state_.activity != activity || !published_) state_.since = now;
  state_.activity = activity;
  state_.next = next;
}

void StateKeeper::EndSession(SessionRecord::Outcome outcome, Stamp now, const std::string& error) {
  // Without an open session, as when connecting failed, the last session's record stays.
  if (!session_start_) return;
  SessionRecord& s = state_.last_session.emplace();
  s.start = *session_start_;
  s.end = now;
  s.outcome = outcome;
  s.error = error;
  session_start_.reset();
}

void StateKeeper::Connecting(Stamp now) {
  Enter(Activity::kConnecting, now);
  Publish(now);
}

void StateKeeper::SessionBegins(Stamp now) {
  session_start_ = now;
  Enter(Activity::kSession, now);
  // A session's own figures are those of the one that ends next.
  Publish(now);
}

// Does not publish: the worker can still add its figures to `last_session` before PassEnded hands
// everything on.
void StateKeeper::SessionCompleted(Stamp now, std::vector<Problem> problems) {
  EndSession(
      problems.empty() ? SessionRecord::Outcome::kSucceeded : SessionRecord::Outcome::kIncomplete,
      now);
  if (problems.empty()) state_.last_success = now;
  last_completed_ = now;
  state_.problems = std::move(problems);
  state_.failures = 0;
  state_.error.clear();
  state_.error_time = 0;
}

void StateKeeper::Failed(const std::string& error, Stamp error_time, Stamp now) {
  const std::string text = OneLine(error);
  EndSession(SessionRecord::Outcome::kFailed, now, text);
  ++state_.failures;
  state_.error = text;
  state_.error_time = error_time;
  // 30 + 1 seconds: an error at 08:00:01 puts the next try at 08:00:32.
  Enter(Activity::kErrorPause, now, error_time + (kErrorPauseSeconds + 1) * int64_t{1000});
  Publish(now);
}

void StateKeeper::PassEnded(bool connected, bool next_at_once, Stamp now) {
  // Takes effect only if the session is still open, so a completed one keeps its outcome.
  EndSession(SessionRecord::Outcome::kStopped, now);
  if (!connected) {
    Enter(Activity::kConnecting, now);
  } else if (next_at_once || !last_completed_) {
    Enter(Activity::kWaiting, now, now);
  } else {
    // Counted from the last completion, not from `now`, which keeps `next` steady: an interval of
    // 5 adds 300,000 ms.
    Enter(Activity::kWaiting, now, *last_completed_ + interval_ * 60'000);
  }
  Publish(now);
}

void StateKeeper::Stopped(Stamp now) {
  EndSession(SessionRecord::Outcome::kStopped, now);
  Enter(Activity::kStopped, now);
  Publish(now);
}

void StateKeeper::Publish(Stamp now) {
  constexpr Stamp kRefreshMs = 60'000;
  // An empty `published_` never equals the state, so the first call, or one after a failed report,
  // goes through.
  if (published_ == state_ && std::llabs(now - published_at_) < kRefreshMs) return;
  try {
    published_ = state_;
    published_at_ = now;
    if (report_) report_(state_);
  } catch (...) {
    // Out of memory, as a rule: whatever was handed on, the next call tries
    // again; the worker goes on.
    published_.reset();
  }
}

}  // namespace orlen
