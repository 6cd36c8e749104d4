#pragma once
// What a worker keeps of its state for the operators (shared/status): its
// loop tells the keeper at a few points what happens, and the keeper hands
// the whole state on whenever it changed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/status/service_state.h"
#include "shared/time/calendar.h"

namespace orlen {

// Takes a worker's state after each change, on the worker's thread. It may
// throw (out of memory): the state is handed on again later.
using StateReport = std::function<void(const WorkerState&)>;

// Everything on the worker's thread. `now` is the worker's clock at each
// call.
class StateKeeper {
 public:
  StateKeeper(int64_t interval_minutes, StateReport report);

  // A pass begins without a database session: the worker connects.
  void Connecting(Stamp now);
  // A session begins; it ends with one of the three below.
  void SessionBegins(Stamp now);
  // It ran through: a success without problems; with them incomplete, no
  // success, the problems kept until the next session that runs through.
  void SessionCompleted(Stamp now, std::vector<Problem> problems = {});
  // The worker recorded an error (its text as the journal wrote it, its
  // time): a session that ran failed; the next try comes after the error
  // pause. Connections that fail count as failures too.
  void Failed(const std::string& error, Stamp error_time, Stamp now);
  // A pass ended without a failure. A session that began and has no outcome
  // was ended by a stop. `next_at_once`: the next session follows at once.
  void PassEnded(bool connected, bool next_at_once, Stamp now);
  void Stopped(Stamp now);

  // The worker's own figures go here; handed on with the next change.
  WorkerState& State() { return state_; }
  // Hands the state on when it differs from what was handed on last, or
  // when a minute has passed since (either way: a clock set back or forward
  // is told at once), so that the ages the board writes stay fresh. Never
  // throws: a state that cannot be handed on is handed on with the next
  // call.
  void Publish(Stamp now);

 private:
  void Enter(Activity activity, Stamp now, std::optional<Stamp> next = std::nullopt);
  void EndSession(SessionRecord::Outcome outcome, Stamp now, const std::string& error = "");

  int64_t interval_;
  StateReport report_;
  WorkerState state_;
  std::optional<WorkerState> published_;
  Stamp published_at_ = 0;
  std::optional<Stamp> session_start_;
  // The end of the last session that ran through: the next is due an
  // interval on.
  std::optional<Stamp> last_completed_;
};

}  // namespace orlen
