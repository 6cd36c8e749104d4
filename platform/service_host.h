#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orlen {

// The service host: the command line ("-install", "-uninstall", "-silent",
// "-check", "-json"), registration with the system's service manager, and
// running the service's start and stop handlers. On Linux the service manager is systemd and the
// service runs in the foreground until SIGTERM or SIGINT; on Windows it is the
// service control manager, which starts the program and sends it the stop.

enum class HostAction { kRun, kInstall, kUninstall, kCheck };

struct HostCommand {
  HostAction action = HostAction::kRun;
  bool silent = false;  // no success message
  bool json = false;    // the check's report as one JSON object
};

// Switches "INSTALL", "UNINSTALL", "CHECK", "SILENT" and "JSON" after "-" or
// "/", in any letter case; of the first three the last one given counts.
// Other arguments are ignored.
HostCommand ParseHostCommand(const std::vector<std::string>& args);

struct ServiceRegistration {
  std::string name;          // also the display name; the unit is its lower case + ".service"
  std::string description;   // UTF-8
  std::string depends_on;    // a service that must run first, e.g. kFirebirdServerService
  std::string program_path;  // full path of the service program
};

// The database server's own service on this system: the systemd unit
// "firebird3.0.service" on Linux, "FirebirdServerDefaultInstance" on Windows.
extern const char kFirebirdServerService[];

// Where units go and how systemctl is reached; tests give a folder of their own
// and a scripted systemctl. Windows registers with the service control manager
// directly and uses none of this.
struct ServiceManager {
  std::string unit_dir = "/etc/systemd/system";
  bool systemd_running = false;  // systemctl is called only when true
  // Runs systemctl with these arguments; throws std::runtime_error with its
  // message when it fails.
  std::function<void(const std::vector<std::string>&)> systemctl;
};

// The machine's own: /etc/systemd/system, systemd_running when
// /run/systemd/system exists, the real systemctl.
ServiceManager SystemServiceManager();

// The systemd unit (Linux only).
std::string UnitFileName(const ServiceRegistration& service);
std::string UnitFileText(const ServiceRegistration& service);

// Linux: writes the unit, then reloads systemd and enables the unit; when that
// fails the unit is removed again. Windows: creates the service (own process,
// automatic start, normal error control, LocalSystem, the program path in
// quotes, the dependency) and writes its registry value "Description"; when
// that fails the service is deleted again. Throws std::runtime_error with the
// error text; an already installed service is an error.
void InstallService(const ServiceRegistration& service, const ServiceManager& manager);

// Linux: disables and removes the unit. Windows: deletes the service. Throws
// std::runtime_error; a service that is not installed is an error.
void UninstallService(const ServiceRegistration& service, const ServiceManager& manager);

// The exit status of a start that was refused (the reason is in the journal or
// the system log): starting again cannot help until somebody mends the
// settings, so the service manager does not restart the service after it.
// Status 6 is "not configured" in the LSB's table, which systemd shows by name.
inline constexpr int kExitStartRefused = 6;

struct ServiceHandlers {
  // Called once; setting Started to false refuses the start.
  std::function<void(bool& Started)> start;
  // Called when the stop request arrives after a successful start (SIGTERM or
  // SIGINT on Linux, the stop control on Windows).
  std::function<void(bool& Stopped)> stop;
  // "-check": says what the service would do, without starting it; gets the
  // "-json" switch and returns the exit status.
  std::function<int(bool json)> check;
};

// Runs a handler; an exception from it goes to the system log as "Service
// failed on <what>: <its text>" and gives false.
bool CallServiceHandler(const char* what, const std::function<void(bool&)>& handler, bool& flag);

// Linux: runs the service in the foreground: blocks SIGTERM and SIGINT (so call
// it before any thread starts), runs `start`, reports READY=1 to systemd when
// NOTIFY_SOCKET is set, waits for SIGTERM or SIGINT, reports STOPPING=1 and
// runs `stop`. A failed stop ends the process all the same.
// Windows: connects to the service control manager and serves the service:
// start pending (wait hint 5000 ms, the check point counting up while the
// handler runs), `start`, running (accepting stop only), and at the stop
// control stop pending, `stop`, stopped. A stop that fails reports running
// again, and a later stop control tries again. Without a service control
// manager (started from a desktop or a console) the system's error text goes
// to the system log.
// Both: an exception from a handler goes to the system log as "Service failed
// on start: …" or "… on stop: …". Returns the exit status: 0 after an orderly
// stop, kExitStartRefused when the start was refused, 1 when a handler failed
// or there was no service manager to serve.
int RunService(const ServiceHandlers& handlers);

// The whole program: install, uninstall, check or run. Returns the exit
// status. The outcome of an install or uninstall goes to standard output
// (failures to standard error); on Windows, where the program usually has
// neither (started by the settings tool), it is shown in a message box
// instead.
int ServiceHostMain(const std::vector<std::string>& args, const ServiceRegistration& service,
                    const ServiceHandlers& handlers, const ServiceManager& manager);

}  // namespace orlen
