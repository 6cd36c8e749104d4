#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace orlen {

// The upper part of the settings form: the state of the service and the one
// button that installs, starts or stops it, apart from the widgets.

inline constexpr const char* kServiceName = "Orlenbridge";
inline constexpr const char* kServiceProgram = "orlenbridge_svc";

// Action codes of Button1.
inline constexpr int kActionInstall = 0;
inline constexpr int kActionStart = 1;
inline constexpr int kActionStop = 2;

struct StatusDisplay {
  std::string label;    // Label2
  std::string caption;  // Button1
  int action;           // Button1's tag
  bool operator==(const StatusDisplay&) const = default;
};

inline const StatusDisplay kNotInstalledDisplay{"не установлена", "Установить", kActionInstall};
inline const StatusDisplay kRunningDisplay{"выполняется", "Остановить", kActionStop};
inline const StatusDisplay kStoppedDisplay{"остановлено", "Запустить", kActionStart};

// Running and stopped have displays of their own; every other state shows
// as not installed until a later poll sees a settled state.
StatusDisplay DisplayOfState(int state);

// The status timer: 100 ms to the first poll, at least 1000 ms after each
// poll, 1 ms after each button action.
inline constexpr int kFirstPollMs = 100;
inline constexpr int kPollMs = 1000;
inline constexpr int kPollAfterActionMs = 1;

// How long the start wait sleeps between queries: a tenth of the wait hint,
// at least 1000 ms and at most 10000 ms.
int StartWaitMs(uint32_t wait_hint_ms);

// The text of the error box for a failed service operation.
std::string SystemErrorText(const ServiceError& e);

class ServiceControl {
 public:
  // sleep blocks the calling thread (the start wait); wait lets the window
  // go on handling its messages until the time is up (the stop wait).
  ServiceControl(ServiceManager& manager, std::function<void(int ms)> sleep,
                 std::function<void(int ms)> wait)
      : manager_(manager), sleep_(std::move(sleep)), wait_(std::move(wait)) {}

  // The state number. Throws ServiceError; kServiceNotActive counts as stopped.
  int ServiceGetStatus(const std::string& service);
  // Starts a stopped service, first waiting out a pending stop, and waits
  // while it is start pending. True when it ends up running; a service that
  // is neither stopped nor stop pending is left alone and gives true.
  // Throws ServiceError.
  bool ServiceStartAndWait(const std::string& service);
  // Asks the service to stop and waits while it reports progress. True when
  // the last status obtained says stopped. Never throws.
  bool ServiceStopAndWait(const std::string& service);

  // Timer1Timer's reading of the state: any error shows as not installed.
  StatusDisplay Poll();

 private:
  ServiceStatus QueryCountingNotActive(const std::string& service);

  ServiceManager& manager_;
  std::function<void(int)> sleep_;
  std::function<void(int)> wait_;
};

// A message box to show: its text, and whether it reports a failure.
struct Message {
  std::string text;
  bool failure = false;
  bool operator==(const Message&) const = default;
};

// Button1's install action: the service program beside the tool, run with
// "-install" with administrator rights. Returns the box to show: the missing
// program, or what the program reported (a failure unless it ended with 0);
// nothing when it printed nothing (where it shows its outcome itself).
// Throws ServiceError when the program cannot be started.
std::optional<Message> InstallService(
    const std::string& program_folder,
    const std::function<ProgramRun(const std::string& program,
                                   const std::vector<std::string>& args)>& run);

}  // namespace orlen
