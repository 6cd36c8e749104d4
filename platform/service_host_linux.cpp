#include "platform/service_host.h"

#include <signal.h>

#include <cstdio>

#include "platform/service_notify.h"

namespace orlen {

int RunService(const ServiceHandlers& handlers) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked here, before any thread exists, so that every thread inherits the
  // mask and only sigwait below sees them; a stop request during the start
  // waits until the start is over.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A peer that goes away is an error of that one write, not the end of the service.
  signal(SIGPIPE, SIG_IGN);

  bool started = true;
  if (!CallServiceHandler("start", handlers.start, started)) return 1;
  if (!started) {
    // One status for every kind of refusal: systemd's rule not to restart
    // after it names one status, and LSB's "not configured" fits them all;
    // the system log says which.
    ReportRefusal(handlers);
    return kExitStartRefused;
  }
  NotifyServiceManager("READY=1");

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  NotifyServiceManager("STOPPING=1");
  bool stopped = true;
  // A failed stop ends the process all the same: systemd waits for it without
  // a time limit, so staying alive would leave the unit stuck in "deactivating".
  return CallServiceHandler("stop", handlers.stop, stopped) ? 0 : 1;
}

int ServiceHostMain(const std::vector<std::string>& args, const ServiceRegistration& service,
                    const ServiceHandlers& handlers, ServiceManager& manager) {
  HostCommand command = ParseHostCommand(args);
  if (command.action == HostAction::kRun) return RunService(handlers);
  if (command.action == HostAction::kCheck)
    return handlers.check ? handlers.check(command.json) : 1;
  if (command.action == HostAction::kStatus)
    return handlers.status ? handlers.status(command.json, command.values) : 3;
  bool install = command.action == HostAction::kInstall;
  try {
    if (install) {
      manager.Install(service);
      InstallEventSource(service, manager);
    } else {
      manager.Uninstall(service);
      RemoveEventSourceOf(service);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service \"%s\" failed to %s with error: \"%s\"\n", service.name.c_str(),
                 install ? "install" : "uninstall", e.what());
    return 1;
  }
  if (!command.silent)
    std::printf("%s\n",
                install ? "Service installed successfully" : "Service uninstalled successfully");
  return 0;
}

void UseParentConsole() {}

}  // namespace orlen
