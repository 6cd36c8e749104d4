/*
 * Writes one message to syslog and then to standard error.
 */
#include "platform/system_log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace orlen {

void SystemLogError(std::string_view message) {
  // A string_view need not end in a zero, which both calls below need.
  std::string text(message);
  openlog("orlenbridge", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace orlen
