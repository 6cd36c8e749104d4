#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orlen {

// The operating system's service manager, as both programs see it: the service
// program registers and removes itself with it ("-install", "-uninstall"), the
// settings tool asks it for the state of the service and starts and stops it.
// Windows has its service control manager; on Linux it is systemd.

// State numbers in the service control manager's numbering.
inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunning = 4;

// Error codes in the same numbering. kServiceNotActive is the one the
// callers treat specially (the service has not been started).
inline constexpr int kServiceDoesNotExist = 1060;
inline constexpr int kServiceNotActive = 1062;

struct ServiceStatus {
  int state = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;  // how long the service expects a pending state to last
};

class ServiceError : public std::runtime_error {
 public:
  ServiceError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The exit status of a start that was refused (the reason is in the journal or
// the system log): starting again cannot help until somebody mends the
// settings, so the service manager does not restart the service after it.
// Status 6 is "not configured" in the LSB's table, which systemd shows by name.
inline constexpr int kExitStartRefused = 6;

struct ServiceRegistration {
  std::string name;          // also the display name; the unit is its lower case + ".service"
  std::string description;   // UTF-8
  std::string depends_on;    // a service that must run first, e.g. kFirebirdServerService
  std::string program_path;  // full path of the service program
};

// The database server's own service on this system: the systemd unit
// "firebird3.0.service" on Linux, "FirebirdServerDefaultInstance" on Windows.
extern const char kFirebirdServerService[];

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The current status of the service. Throws ServiceError.
  virtual ServiceStatus Query(const std::string& service) = 0;
  // Asks the service to start and returns without waiting. Throws ServiceError.
  virtual void Start(const std::string& service) = 0;
  // Asks the service to stop and returns without waiting, with the status
  // right after the request. Throws ServiceError.
  virtual ServiceStatus Stop(const std::string& service) = 0;

  // Linux: writes the unit, then reloads systemd and enables the unit; when
  // that fails the unit is removed again. Windows: creates the service (own
  // process, automatic start, normal error control, LocalSystem, the program
  // path in quotes, the dependency), writes its registry value "Description"
  // and sets its failure actions as the unit's restart rule (started again
  // 5 s after a crash, not after a refused start); when that fails the
  // service is deleted again. Throws
  // std::runtime_error with the error text; an already installed service is
  // an error.
  virtual void Install(const ServiceRegistration& service) = 0;
  // Linux: disables and removes the unit. Windows: deletes the service.
  // Throws std::runtime_error; a service that is not installed is an error.
  virtual void Uninstall(const ServiceRegistration& service) = 0;
};

// Windows: makes the service's program the event source of the service's name
// in the Application log: the key
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name> with
// EventMessageFile naming the program (its message table holds the events'
// texts) and TypesSupported, so that Event Viewer shows the events' texts.
// Called beside Install by "-install" and by the installer. Linux: nothing;
// syslog needs no registration. Throws std::runtime_error with the error text.
void RegisterEventSourceOf(const ServiceRegistration& service);
// Removes that key; a key that is not there is fine. Never throws.
void RemoveEventSourceOf(const ServiceRegistration& service);

// The machine's own service manager. On Windows the service control manager
// (error codes are the system's, texts its messages). On Linux systemd as
// MachineSystemd() reaches it: the service "Orlenbridge" is the unit
// "orlenbridge.service"; systemd reports no wait hint, so a pending state
// carries the 5000 ms that the service itself declares while it starts or
// stops.
std::unique_ptr<ServiceManager> SystemServiceManager();

// --- systemd (Linux) ---

// Runs systemctl with these arguments and gives what it printed. When it
// fails it throws ServiceError with its exit status and what it printed (or,
// when it printed nothing, the command and its status).
using Systemctl = std::function<std::string(const std::vector<std::string>& args)>;

// The systemctl program at this path; it always runs as root's, so never one
// that PATH picks.
Systemctl SystemctlAt(std::string path);

// Where units go and how systemctl is reached; tests give a folder of their
// own and a scripted systemctl.
struct SystemdAccess {
  std::string unit_dir = "/etc/systemd/system";
  bool running = false;  // Install and Uninstall call systemctl only when true
  Systemctl systemctl;
};

// The machine's own: /etc/systemd/system, running when /run/systemd/system
// exists, /usr/bin/systemctl.
SystemdAccess MachineSystemd();

std::unique_ptr<ServiceManager> SystemdServiceManager(SystemdAccess access);

// systemd's unit name for a service name: lower case plus ".service".
std::string SystemdUnitName(std::string_view service);

// The unit that Install writes.
std::string UnitFileText(const ServiceRegistration& service);

// The status described by the output of
// "systemctl show --property=LoadState --property=ActiveState UNIT".
// A unit that is not loaded throws ServiceError(kServiceDoesNotExist);
// an active state without a place in the numbering throws too.
ServiceStatus ParseSystemdStatus(std::string_view show_output);

// --- The settings tool's other dealings with the system ---

// Whether this process may write the program folder and control services
// (root on Linux, an elevated process on Windows).
bool HaveAdminRights();

// How a program run to its end went: its exit status and what it printed,
// standard output and standard error together, without blanks at the ends.
struct ProgramRun {
  int exit_code = 0;
  std::string output;
};

// Runs program with args with administrator rights and waits for it to end:
// on Linux directly when this process has them, through pkexec otherwise; on
// Windows with the elevation verb "runas". On Linux what it printed is its
// outcome for the user to see (the service program reports "-install" that
// way); on Windows the elevated program has no console and shows its outcome
// itself, so `output` stays empty. Throws ServiceError when it cannot be
// started.
ProgramRun RunAsAdmin(const std::string& program, const std::vector<std::string>& args);

// Opens a link in the desktop's default browser; on Linux as the desktop's
// user when this process was elevated through pkexec (browsers refuse to run
// as root, and should not). Whether that worked is not reported.
void OpenLink(const std::string& url);

}  // namespace orlen
