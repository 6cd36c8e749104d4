/*
 * Reads the state of a service, starts and stops it, and runs the service program to install it.
 * Start and stop send one request and then query repeatedly, pausing through the two callbacks
 * given at construction: the start sleeps, the stop waits while the window works. Starting passes
 * service errors on to its caller, while stopping and polling turn them into a result.
 */
#include "gui/service_control.h"

#include <algorithm>
#include <filesystem>

#include "platform/program_folder.h"

namespace orlen {

StatusDisplay DisplayOfState(int state) {
  if (state == kServiceRunning) return kRunningDisplay;
  if (state == kServiceStopped) return kStoppedDisplay;
  return kNotInstalledDisplay;
}

// A hint of 50000 gives 5000, 2000 is raised from 200 to 1000, and 200000 is lowered from 20000 to
// 10000.
int StartWaitMs(uint32_t wait_hint_ms) {
  return static_cast<int>(std::clamp<uint32_t>(wait_hint_ms / 10, 1000, 10000));
}

std::string SystemErrorText(const ServiceError& e) {
  return "System Error.  Code: " + std::to_string(e.code()) + ".\n" + e.what();
}

ServiceStatus ServiceControl::QueryCountingNotActive(const std::string& service) {
  try {
    return manager_.Query(service);
  } catch (const ServiceError& e) {
    if (e.code() != kServiceNotActive) throw;
    return ServiceStatus{kServiceStopped, 0, 0};
  }
}

int ServiceControl::ServiceGetStatus(const std::string& service) {
  return QueryCountingNotActive(service).state;
}

bool ServiceControl::ServiceStartAndWait(const std::string& service) {
  ServiceStatus status = QueryCountingNotActive(service);
  if (status.state != kServiceStopped && status.state != kServiceStopPending) return true;

  while (status.state == kServiceStopPending) {
    sleep_(StartWaitMs(status.wait_hint_ms));
    try {
      status = manager_.Query(service);
    } catch (const ServiceError& e) {
      if (e.code() != kServiceNotActive) throw;
      // Not active means the stop has finished. The status still reads stop pending, but it is
      // queried afresh after the start.
      break;
    }
  }

  manager_.Start(service);
  status = QueryCountingNotActive(service);
  while (status.state == kServiceStartPending) {
    sleep_(StartWaitMs(status.wait_hint_ms));
    status = QueryCountingNotActive(service);
  }
  return status.state == kServiceRunning;
}

bool ServiceControl::ServiceStopAndWait(const std::string& service) {
  ServiceStatus status;
  try {
    status = manager_.Stop(service);
  } catch (const ServiceError&) {
    return false;  // no status obtained
  }
  try {
    status = manager_.Query(service);
  } catch (const ServiceError&) {
    // Without a query the answer to the stop request itself decides.
    return status.state == kServiceStopped;
  }
  while (status.state != kServiceStopped) {
    const uint32_t check_point = status.check_point;
    wait_(static_cast<int>(status.wait_hint_ms));
    try {
      status = manager_.Query(service);
    } catch (const ServiceError&) {
      break;
    }
    // Compared with the value from before the wait: an equal check point goes on waiting, a lower
    // one ends it. A service that has stopped may well report 0 here; the loop then breaks too,
    // and the state still gives true.
    if (status.check_point < check_point) break;
  }
  return status.state == kServiceStopped;
}

StatusDisplay ServiceControl::Poll() {
  try {
    return DisplayOfState(ServiceGetStatus(kServiceName));
  } catch (const ServiceError&) {
    return kNotInstalledDisplay;
  }
}

std::optional<Message> InstallService(
    const std::string& program_folder,
    const std::function<ProgramRun(const std::string& program,
                                   const std::vector<std::string>& args)>& run) {
  const std::string program = program_folder + kServiceProgram + kProgramFileSuffix;
  std::error_code error;
  const std::filesystem::path file = PathOf(program);
  // The error_code overloads do not throw, so a path that cannot be examined counts as missing.
  if (!std::filesystem::exists(file, error) || std::filesystem::is_directory(file, error))
    return Message{"Файл " + program + " не найден"};
  ProgramRun outcome = run(program, {"-install"});
  if (outcome.output.empty()) return std::nullopt;
  return Message{outcome.output, outcome.exit_code != 0};
}

}  // namespace orlen
