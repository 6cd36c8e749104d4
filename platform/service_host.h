#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "platform/system_log.h"

namespace orlen {

// The service host: the command line ("-install", "-uninstall", "-silent",
// "-check", "-status", "-json" and the thresholds of "-status"), registration with the system's
// service manager, and running the service's start and stop handlers. On Linux the service manager
// is systemd and the service runs in the foreground until SIGTERM or SIGINT; on Windows it is the
// service control manager, which starts the program and sends it the stop.

enum class HostAction { kRun, kInstall, kUninstall, kCheck, kStatus };

struct HostCommand {
  HostAction action = HostAction::kRun;
  bool silent = false;  // no success message
  bool json = false;    // the report of the check or the status as one JSON object
  // Switches with a value, "-name=value", as given: the thresholds of the
  // status.
  std::vector<std::string> values;
};

// Switches "INSTALL", "UNINSTALL", "CHECK", "STATUS", "SILENT" and "JSON"
// after "-" or "/", in any letter case; of the first four the last one given
// counts. Switches with "=" go to `values`. Other arguments are ignored.
HostCommand ParseHostCommand(const std::vector<std::string>& args);

// Why the start handler refused the start: the kind and the text for the
// system log (the journal has the text too).
struct StartRefusal {
  SystemEvent event = kEventServiceFailed;
  std::string text;
};

struct ServiceHandlers {
  // Called once; setting Started to false refuses the start.
  std::function<void(bool& Started)> start;
  // Called when the stop request arrives after a successful start (SIGTERM or
  // SIGINT on Linux, the stop control on Windows).
  std::function<void(bool& Stopped)> stop;
  // After a refused start: why. The host writes it to the system log, and on
  // Windows the kind is the service-specific exit code the service stops with.
  std::function<StartRefusal()> refusal;
  // "-check": says what the service would do, without starting it; gets the
  // "-json" switch and returns the exit status.
  std::function<int(bool json)> check;
  // "-status": reports the state of the service running from the program's
  // folder; gets "-json" and the switches with values, and returns the exit
  // status.
  std::function<int(bool json, const std::vector<std::string>& values)> status;
};

// Runs a handler; an exception from it goes to the system log as "Service
// failed on <what>: <its text>" and gives false, with its kind in `failure`
// (kEventServiceFailed unless it was a SystemEventError).
bool CallServiceHandler(const char* what, const std::function<void(bool&)>& handler, bool& flag,
                        SystemEvent* failure = nullptr);

// The event source beside a service just installed; when that fails the
// service is removed again and the error thrown.
void InstallEventSource(const ServiceRegistration& service, ServiceManager& manager);

// Writes a refused start to the system log and gives its kind.
SystemEvent ReportRefusal(const ServiceHandlers& handlers);

// Linux: runs the service in the foreground: blocks SIGTERM and SIGINT (so call
// it before any thread starts), runs `start`, reports READY=1 to systemd when
// NOTIFY_SOCKET is set, waits for SIGTERM or SIGINT, reports STOPPING=1 and
// runs `stop`. A failed stop ends the process all the same.
// Windows: connects to the service control manager and serves the service:
// start pending (wait hint 5000 ms, the check point counting up while the
// handler runs), `start`, running (accepting stop and system shutdown), and at
// the stop or shutdown control stop pending, `stop`, stopped. A start that
// failed or was refused stops with the service-specific exit code of its kind. A stop that fails
// reports running again, and a later stop control tries again. Without a service control manager
// (started from a desktop or a console) the system's error text goes to the system log. Both: an
// exception from a handler goes to the system log as "Service failed on start: …" or "… on stop:
// …". Returns the exit status: 0 after an orderly stop, kExitStartRefused when the start was
// refused, 1 when a handler failed or there was no service manager to serve.
int RunService(const ServiceHandlers& handlers);

// Windows: the program has no console of its own; its reports go where its
// output is redirected, or else to the console it was started from (as for
// "-check" and "-status"). Linux: nothing to do.
void UseParentConsole();

// The whole program: install, uninstall, check or run. Returns the exit
// status. The outcome of an install or uninstall goes to standard output
// (failures to standard error); on Windows, where the program usually has
// neither (started by the settings tool), it is shown in a message box
// instead.
int ServiceHostMain(const std::vector<std::string>& args, const ServiceRegistration& service,
                    const ServiceHandlers& handlers, ServiceManager& manager);

}  // namespace orlen
