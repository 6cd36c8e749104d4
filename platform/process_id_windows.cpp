/*
 * Widens the unsigned 32-bit id, which therefore never turns negative.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace orlen {

int64_t CurrentProcessId() {
  return GetCurrentProcessId();
}

}  // namespace orlen
