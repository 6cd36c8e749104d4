#pragma once
// How a stretch of a worker's work ends. A session and each of its steps
// give one back; the worker's loop alone turns it into the journal line, the
// error pause and the state for the operators, so no layer below has to
// record an error or let one through.
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/status/service_state.h"

namespace orlen {

struct Outcome {
  enum class Kind {
    kDone,             // ran through: a success, or with `problems` none
    kFailed,           // `error` goes to the journal behind "[ERROR]"; the error pause follows
    kStatementFailed,  // the same, and the connection is dropped: the next pass reconnects
    kStopped,          // the worker was asked to end before the session ran through
  };
  Kind kind = Kind::kDone;
  std::string error;              // kFailed, kStatementFailed
  std::vector<Problem> problems;  // kDone
  bool next_at_once = false;      // kDone: the next session follows without the interval

  static Outcome Done(std::vector<Problem> problems = {}) {
    return {Kind::kDone, {}, std::move(problems), false};
  }
  static Outcome Failed(std::string error) { return {Kind::kFailed, std::move(error), {}, false}; }
  static Outcome StatementFailed(std::string error) {
    return {Kind::kStatementFailed, std::move(error), {}, false};
  }
  static Outcome Stopped() { return {Kind::kStopped, {}, {}, false}; }

  bool Ok() const { return kind == Kind::kDone; }
};

// Runs a stretch of database work: whatever it throws is a statement
// failure with its what() ("Unknown error" for anything else).
inline Outcome Guarded(const std::function<void()>& stretch) {
  try {
    stretch();
    return Outcome::Done();
  } catch (const std::exception& e) {
    return Outcome::StatementFailed(e.what());
  } catch (...) {
    return Outcome::StatementFailed("Unknown error");
  }
}

}  // namespace orlen
