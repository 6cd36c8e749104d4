#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orlen {

// The service host: the command line ("-install", "-uninstall", "-silent"),
// registration with the system's service manager, and running the service's
// start and stop handlers. On Linux the service manager is systemd and the
// service runs in the foreground until SIGTERM or SIGINT.

enum class HostAction { kRun, kInstall, kUninstall };

struct HostCommand {
  HostAction action = HostAction::kRun;
  bool silent = false;  // no success message
};

// Switches "INSTALL", "UNINSTALL" and "SILENT" after "-" or "/", in any letter
// case; other arguments are ignored.
HostCommand ParseHostCommand(const std::vector<std::string>& args);

struct ServiceRegistration {
  std::string name;          // also the display name; the unit is its lower case + ".service"
  std::string description;   // UTF-8
  std::string depends_on;    // a unit that must run first, e.g. "firebird3.0.service"
  std::string program_path;  // full path of the service program
};

// Where units go and how systemctl is reached; tests give a folder of their own
// and a scripted systemctl.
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

std::string UnitFileName(const ServiceRegistration& service);
std::string UnitFileText(const ServiceRegistration& service);

// Writes the unit, then reloads systemd and enables the unit; when that fails
// the unit is removed again. Throws std::runtime_error with the error text; an
// already installed service is an error.
void InstallService(const ServiceRegistration& service, const ServiceManager& manager);

// Disables and removes the unit. Throws std::runtime_error; a service that is
// not installed is an error.
void UninstallService(const ServiceRegistration& service, const ServiceManager& manager);

// The exit status of a start that was refused (the reason is in the journal or
// the system log): starting again cannot help until somebody mends the
// settings, so the service manager does not restart the service after it.
// Status 6 is "not configured" in the LSB's table, which systemd shows by name.
inline constexpr int kExitStartRefused = 6;

struct ServiceHandlers {
  // Called once; setting Started to false refuses the start.
  std::function<void(bool& Started)> start;
  // Called once when SIGTERM or SIGINT arrives after a successful start.
  std::function<void(bool& Stopped)> stop;
};

// Runs the service in the foreground: blocks SIGTERM and SIGINT (so call it
// before any thread starts), runs `start`, reports READY=1 to systemd when
// NOTIFY_SOCKET is set, waits for SIGTERM or SIGINT, reports STOPPING=1 and runs
// `stop`. An exception from a handler goes to the system log as "Service failed
// on start: …" or "… on stop: …". Returns the exit status: 0 after an orderly
// stop, kExitStartRefused when the start was refused, 1 when a handler failed.
int RunService(const ServiceHandlers& handlers);

// The whole program: install, uninstall (outcome on standard output, failures
// on standard error) or run. Returns the exit status.
int ServiceHostMain(const std::vector<std::string>& args, const ServiceRegistration& service,
                    const ServiceHandlers& handlers, const ServiceManager& manager);

}  // namespace orlen
