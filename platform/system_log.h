#pragma once
#include <string_view>

namespace orlen {

// Reports a failure of the service host itself, outside the journal: to the
// system log (syslog, facility daemon, ident "orlenbridge") and to standard
// error, which systemd also collects.
void SystemLogError(std::string_view message);

}  // namespace orlen
