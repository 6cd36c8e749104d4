#pragma once
#include <string>

namespace orlen {

// Tells the system's service manager how the service is: on Linux one
// message of systemd's notify protocol ("READY=1", "STOPPING=1",
// "STATUS=<one line>") to the socket named in NOTIFY_SOCKET, when it is set;
// failures are ignored, as sd_notify's callers do. `may_drop`: when the
// manager has not taken the earlier messages yet, this one is dropped rather
// than waited for (a status line that the next one replaces). On Windows
// nothing: the service host reports to the service control manager itself.
// Any thread.
void NotifyServiceManager(const std::string& message, bool may_drop = false);

}  // namespace orlen
