#pragma once
#include <string>

#include "platform/system_log.h"

namespace orlen {

// The journal could not be written (MainLog). It is neither a database nor a
// reply error: it ends the stretch of work it meets, and the worker's loop,
// which reads the failure (TakeJournalFailure), counts it as a recorded
// error, so that the error pause applies instead of a drop and reconnect or
// a request every 100 ms. In the start handler it is a failure of a kind of
// its own for the system log.
class JournalError : public SystemEventError {
 public:
  explicit JournalError(const std::string& what) : SystemEventError(kEventJournal, what) {}
};

}  // namespace orlen
