#include "platform/service_host.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orlen {
namespace {

// systemd's readiness protocol: one datagram to the socket named in
// NOTIFY_SOCKET ("@" starts an abstract name). Failures are ignored, as
// sd_notify's callers do.
void NotifySystemd(const char* state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(name);
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, name, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
}

}  // namespace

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
  if (!started) return kExitStartRefused;
  NotifySystemd("READY=1");

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  NotifySystemd("STOPPING=1");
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
  bool install = command.action == HostAction::kInstall;
  try {
    if (install) {
      manager.Install(service);
    } else {
      manager.Uninstall(service);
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

}  // namespace orlen
