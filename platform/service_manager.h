#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orlen {

// The operating system's service manager as the settings tool sees it: the
// state of one service, start and stop. Windows has its service control
// manager; here it is systemd.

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
};

// The machine's own service manager. On Windows the service control manager
// (error codes are the system's, texts its messages). On Linux the service
// "Orlenbridge" is the systemd unit "orlenbridge.service", reached through
// systemctl; systemd reports no wait hint, so a pending state carries the
// 5000 ms that the service itself declares while it starts or stops.
std::unique_ptr<ServiceManager> SystemServiceManager();

// (Linux) systemd's unit name for a service name: lower case plus ".service".
std::string SystemdUnitName(std::string_view service);

// (Linux) The status described by the output of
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
