#pragma once
#include <string_view>

namespace orlen {

// Reports a failure of the service host itself, outside the journal: to the
// system log and to standard error. On Linux that is syslog (facility daemon,
// ident "orlenbridge"), and systemd collects standard error too; on Windows the
// event log (an error event of the source "Orlenbridge").
void SystemLogError(std::string_view message);

}  // namespace orlen
