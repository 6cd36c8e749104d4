#include "platform/service_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orlen {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  return s.substr(b);
}

// systemd expands "%" specifiers everywhere and "$" variables in ExecStart.
std::string EscapeSpecifiers(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\r') throw std::runtime_error("line break in a unit setting");
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string QuotedExecPath(std::string_view path) {
  std::string out = "\"";
  for (char c : EscapeSpecifiers(path)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

void RunSystemctl(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<std::string> argv_text{"systemctl"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string output;
  if (error == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  std::string command;
  for (auto& a : argv_text) command += (command.empty() ? "" : " ") + a;
  if (error != 0) throw std::runtime_error(command + ": " + std::strerror(error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  output = Trimmed(output);
  throw std::runtime_error(!output.empty() ? output
                                           : command + " failed with status " +
                                                 std::to_string(WEXITSTATUS(status)));
}

std::string UnitPath(const ServiceRegistration& service, const ServiceManager& manager) {
  return manager.unit_dir + "/" + UnitFileName(service);
}

void WriteNewFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) throw std::runtime_error("The specified service already exists.");
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  ssize_t n = write(fd, text.data(), text.size());
  int error = errno;
  bool closed = close(fd) == 0;
  if (n != static_cast<ssize_t>(text.size()) || !closed) {
    unlink(path.c_str());
    throw std::runtime_error(path + ": " + std::strerror(n < 0 ? error : EIO));
  }
}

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

const char kFirebirdServerService[] = "firebird3.0.service";

ServiceManager SystemServiceManager() {
  ServiceManager manager;
  struct stat st {};
  manager.systemd_running = lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  manager.systemctl = RunSystemctl;
  return manager;
}

std::string UnitFileName(const ServiceRegistration& service) {
  return Lower(service.name) + ".service";
}

std::string UnitFileText(const ServiceRegistration& service) {
  std::string text = "[Unit]\nDescription=" + EscapeSpecifiers(service.description) + "\n";
  if (!service.depends_on.empty())
    text += "Requires=" + service.depends_on + "\nAfter=" + service.depends_on + "\n";
  // notify: a refused start exits before READY=1 and never shows as running.
  // The stop waits for a session in progress to finish, however long it takes.
  // A crash or a kill (the kernel's out-of-memory killer) brings it back after
  // a pause; a refused start waits for somebody to mend the settings, and an
  // orderly stop (status 0) ends it for good. The statistics server takes a
  // socket per connection: under load more than the default 1024 open files.
  text += "\n[Service]\nType=notify\nExecStart=" + QuotedExecPath(service.program_path) +
          "\nUser=root\nTimeoutStopSec=infinity\nRestart=on-failure\nRestartSec=5s\n"
          "RestartPreventExitStatus=" +
          std::to_string(kExitStartRefused) +
          "\nLimitNOFILE=65536\n"
          "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

void InstallService(const ServiceRegistration& service, const ServiceManager& manager) {
  std::string path = UnitPath(service, manager);
  WriteNewFile(path, UnitFileText(service));
  if (!manager.systemd_running) return;
  try {
    manager.systemctl({"daemon-reload"});
    manager.systemctl({"enable", UnitFileName(service)});
  } catch (...) {
    unlink(path.c_str());
    try {
      manager.systemctl({"daemon-reload"});
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

void UninstallService(const ServiceRegistration& service, const ServiceManager& manager) {
  std::string path = UnitPath(service, manager);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    throw std::runtime_error("The specified service does not exist as an installed service.");
  if (manager.systemd_running) manager.systemctl({"disable", UnitFileName(service)});
  if (unlink(path.c_str()) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (manager.systemd_running) manager.systemctl({"daemon-reload"});
}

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
                    const ServiceHandlers& handlers, const ServiceManager& manager) {
  HostCommand command = ParseHostCommand(args);
  if (command.action == HostAction::kRun) return RunService(handlers);
  if (command.action == HostAction::kCheck)
    return handlers.check ? handlers.check(command.json) : 1;
  bool install = command.action == HostAction::kInstall;
  try {
    if (install) {
      InstallService(service, manager);
    } else {
      UninstallService(service, manager);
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
