/*
 * Reads and raises the soft RLIMIT_NOFILE limit; after raising, the value is read back, so the
 * caller gets what the kernel accepted and not what was asked for.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

#include <climits>

namespace orlen {
namespace {

long AsLimit(rlim_t value) {
  // Values beyond long are capped at LONG_MAX, so the cast cannot give a negative limit.
  return value == RLIM_INFINITY || value > static_cast<rlim_t>(LONG_MAX) ? LONG_MAX
                                                                         : static_cast<long>(value);
}

}  // namespace

long OpenFileLimit() {
  rlimit limit{};
  // A usual soft limit, reported when the query fails.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return AsLimit(limit.rlim_cur);
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit still stops at the kernel's fs.nr_open, whose
    // default this is.
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
      raised.rlim_cur = 1 << 20;
      setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return OpenFileLimit();
}

}  // namespace orlen
