#include "platform/system_log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace orlen {

// The kind is Windows' event id; syslog keeps the text alone.
void SystemLogError(std::string_view message, SystemEvent /*event*/) {
  std::string text(message);
  openlog("orlenbridge", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace orlen
