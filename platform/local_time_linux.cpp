#include <sys/time.h>

#include <ctime>

#include "platform/local_time.h"

namespace orlen {

LocalTimeFields LocalTimeNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return LocalTimeFields{local.tm_year + 1900,
                         local.tm_mon + 1,
                         local.tm_mday,
                         local.tm_hour,
                         local.tm_min,
                         local.tm_sec,
                         static_cast<int>(now.tv_usec / 1000)};
}

}  // namespace orlen
