#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlen {

// What the service host reports to the system log, by kind. On Windows each
// kind is an event id of the program's message table (system_log_messages.mc,
// compiled into orlenbridge_svc.exe), so that Event Viewer shows a text of its
// own, and the kind of a start that failed or was refused is also the
// service-specific exit code the service stops with.
enum SystemEvent : uint32_t {
  kEventServiceFailed = 1,         // a handler failed; no service manager to serve
  kEventSettings = 2,              // a setting the start needs is missing
  kEventClientLibraryMissing = 3,  // no Firebird client library
  kEventClientLibraryWrong = 4,    // not a 64-bit image, or older than Firebird 3.0
  kEventJournal = 5,               // the journal cannot be written
  kEventAlreadyRunning = 6,        // another copy runs from the same folder
};

// Reports a failure of the service host itself, outside the journal: to the
// system log and to standard error. On Linux that is syslog (facility daemon,
// ident "orlenbridge"), and systemd collects standard error too; on Windows the
// event log (an error event of the source "Orlenbridge" with the kind's event
// id and the message as its one insertion string).
void SystemLogError(std::string_view message, SystemEvent event = kEventServiceFailed);

// An error whose kind the system log shows when a handler of the service
// fails with it.
class SystemEventError : public std::runtime_error {
 public:
  SystemEventError(SystemEvent event, const std::string& what)
      : std::runtime_error(what), event_(event) {}
  SystemEvent event() const { return event_; }

 private:
  SystemEvent event_;
};

}  // namespace orlen
