#include "platform/open_files.h"

#include <climits>

namespace orlen {

// Windows sets no limit on a process's handles and sockets short of its
// memory (the C runtime's own limit counts only its FILE streams).
long OpenFileLimit() {
  return LONG_MAX;
}

long RaiseOpenFileLimit() {
  return OpenFileLimit();
}

}  // namespace orlen
