/*
 * Widens what getpid returns to the 64-bit result type.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace orlen {

int64_t CurrentProcessId() {
  return getpid();
}

}  // namespace orlen
