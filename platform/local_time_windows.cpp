#include <windows.h>

#include "platform/local_time.h"

namespace orlen {

LocalTimeFields LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTimeFields{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace orlen
