#pragma once
#include <stdexcept>

namespace orlen {

// The journal could not be written (MainLog). It is neither a database nor a
// reply error: the workers let it pass their guarded stretches to the top of
// their loop, where it counts as a recorded error, so that the error pause
// applies instead of a drop and reconnect or a request every 100 ms.
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orlen
