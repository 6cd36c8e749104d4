#include "platform/service_manager.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orlen {
namespace {

// Absolute paths: the tool runs as root, so a PATH of the caller's choosing
// must not pick the programs it starts.
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kRunuser = "/usr/sbin/runuser";
constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

// What the service declares while it starts or stops.
constexpr uint32_t kPendingWaitHintMs = 5000;

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string TrimOutput(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return s.substr(b);
}

// Runs a program to its end and collects what it printed.
ProgramRun Run(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw ServiceError(errno, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw ServiceError(rc, args[0] + ": " + std::strerror(rc));
  }
  ProgramRun result{0, ""};
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = TrimOutput(result.output);
  return result;
}

void RunOrThrow(const std::vector<std::string>& args) {
  ProgramRun r = Run(args);
  if (r.exit_code != 0) throw ServiceError(r.exit_code, r.output);
}

// Starts a program that outlives us without ever becoming our zombie: the
// middle child exits at once and the program is handed to init.
void SpawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgvOf(args);  // built before fork: the child only execs
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (fork() == 0) {
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    _exit(0);
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

class SystemdServiceManager : public ServiceManager {
 public:
  ServiceStatus Query(const std::string& service) override {
    ProgramRun r = Run({kSystemctl, "show", "--property=LoadState", "--property=ActiveState", "--",
                        SystemdUnitName(service)});
    if (r.exit_code != 0) throw ServiceError(r.exit_code, r.output);
    return ParseSystemdStatus(r.output);
  }

  void Start(const std::string& service) override {
    RunOrThrow(
        {kSystemctl, "--no-ask-password", "--no-block", "start", "--", SystemdUnitName(service)});
  }

  ServiceStatus Stop(const std::string& service) override {
    RunOrThrow(
        {kSystemctl, "--no-ask-password", "--no-block", "stop", "--", SystemdUnitName(service)});
    return Query(service);
  }
};

}  // namespace

std::unique_ptr<ServiceManager> SystemServiceManager() {
  return std::make_unique<SystemdServiceManager>();
}

std::string SystemdUnitName(std::string_view service) {
  std::string unit(service);
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return unit + ".service";
}

ServiceStatus ParseSystemdStatus(std::string_view show_output) {
  std::string load, active;
  size_t start = 0;
  while (start <= show_output.size()) {
    size_t end = show_output.find('\n', start);
    if (end == std::string_view::npos) end = show_output.size();
    std::string_view line = show_output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("LoadState=")) load = line.substr(10);
    if (line.starts_with("ActiveState=")) active = line.substr(12);
    start = end + 1;
  }
  if (load != "loaded") throw ServiceError(kServiceDoesNotExist, "The unit is not loaded: " + load);

  ServiceStatus status;
  if (active == "active" || active == "reloading") {
    status.state = kServiceRunning;
  } else if (active == "activating") {
    status.state = kServiceStartPending;
  } else if (active == "deactivating") {
    status.state = kServiceStopPending;
  } else if (active == "inactive" || active == "failed") {
    status.state = kServiceStopped;
  } else {
    throw ServiceError(kServiceDoesNotExist, "Unknown unit state: " + active);
  }
  if (status.state == kServiceStartPending || status.state == kServiceStopPending)
    status.wait_hint_ms = kPendingWaitHintMs;
  return status;
}

bool HaveAdminRights() {
  return geteuid() == 0;
}

ProgramRun RunAsAdmin(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (!HaveAdminRights()) command.push_back(kPkexec);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return Run(command);
}

void OpenLink(const std::string& url) {
  std::vector<std::string> command;
  const char* pkexec_uid = std::getenv("PKEXEC_UID");
  if (HaveAdminRights() && pkexec_uid != nullptr) {
    uid_t uid = static_cast<uid_t>(std::strtoul(pkexec_uid, nullptr, 10));
    if (const passwd* pw = getpwuid(uid); pw != nullptr && uid != 0)
      command = {kRunuser, "-u", pw->pw_name, "--"};
  }
  command.push_back(kXdgOpen);
  command.push_back(url);
  SpawnDetached(command);
}

}  // namespace orlen
