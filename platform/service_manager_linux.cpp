/*
 * Drives systemd by writing unit files and running systemctl, and starts the other programs the
 * settings tool needs. The Systemd class reaches systemctl through the function in its
 * SystemdAccess; the one from SystemctlAt ends in Run, which spawns the program, reads its output
 * to the end and waits for it. A nonzero status becomes a ServiceError, and the output of "show"
 * goes to ParseSystemdStatus. Install and Uninstall change the unit file themselves and call
 * systemctl only when `running` is set.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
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

// The pointers lead into `args`, so those strings must outlive the returned vector. The closing
// null marks the end of the list for spawn and exec.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Drops blanks and control characters (codes up to 32) at both ends. The casts keep UTF-8 bytes,
// negative where char is signed, from counting as blanks.
std::string TrimOutput(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return s.substr(b);
}

// Runs a program to its end and collects what it printed.
ProgramRun Run(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copies that dup2 makes as 1 and
  // 2 do not carry the flag and stay open there.
  if (pipe2(fds, O_CLOEXEC) != 0) throw ServiceError(errno, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid;
  // Returns the error number instead of setting errno, and does not search PATH, so the first
  // argument must be a path.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading: while it is open, read never reports the
  // end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw ServiceError(rc, args[0] + ": " + std::strerror(rc));
  }
  ProgramRun result{0, ""};
  char buf[4096];
  // Reading comes before waiting, because a child that has filled the pipe blocks until somebody
  // empties it.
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
  // A program killed by a signal has no exit status and gives -1, which SystemctlAt takes as a
  // failure.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = TrimOutput(result.output);
  return result;
}

// Starts a program that outlives us without ever becoming our zombie: the
// middle child exits at once and the program is handed to init.
void SpawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgvOf(args);  // built before fork: the child only execs
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own detaches the program from our terminal, so a hangup there does not
    // reach it.
    setsid();
    if (fork() == 0) {
      execve(argv[0], argv.data(), environ);
      // _exit, not exit: the stdio buffers and exit handlers copied from the parent must not be
      // flushed or run here.
      _exit(127);
    }
    _exit(0);
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// systemd expands "%" specifiers everywhere and "$" variables in ExecStart.
std::string EscapeSpecifiers(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A unit is read line by line, so a line break in a value would begin a new setting; such a
    // value is refused.
    if (c == '\n' || c == '\r') throw std::runtime_error("line break in a unit setting");
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string QuotedExecPath(std::string_view path) {
  std::string out = "\"";
  // Percent signs arrive already doubled; a dollar sign is doubled here, and a quote or backslash
  // gets a backslash. /opt/a$b%c becomes "/opt/a$$b%%c", quotes included.
  for (char c : EscapeSpecifiers(path)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

void WriteNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes the check for an existing unit and the creation one step, so an installed unit is
  // not overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) throw std::runtime_error("The specified service already exists.");
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  ssize_t n = write(fd, text.data(), text.size());
  // Saved at once, since close and unlink may change errno. A short write or a failed close is
  // reported as EIO.
  int error = errno;
  bool closed = close(fd) == 0;
  if (n != static_cast<ssize_t>(text.size()) || !closed) {
    unlink(path.c_str());
    throw std::runtime_error(path + ": " + std::strerror(n < 0 ? error : EIO));
  }
}

class Systemd : public ServiceManager {
 public:
  explicit Systemd(SystemdAccess access) : access_(std::move(access)) {}

  ServiceStatus Query(const std::string& service) override {
    return ParseSystemdStatus(
        access_.systemctl({"show", "--property=LoadState", "--property=ActiveState", "--",
                           SystemdUnitName(service)}));
  }

  // With --no-block systemctl returns once the job is queued, so whether the service came up shows
  // only in a later Query.
  void Start(const std::string& service) override {
    access_.systemctl({"--no-ask-password", "--no-block", "start", "--", SystemdUnitName(service)});
  }

  ServiceStatus Stop(const std::string& service) override {
    access_.systemctl({"--no-ask-password", "--no-block", "stop", "--", SystemdUnitName(service)});
    return Query(service);
  }

  void Install(const ServiceRegistration& service) override {
    std::string path = UnitPath(service);
    // Outside the try block: when the unit already exists this throws, and the cleanup below
    // cannot remove a unit that this call did not write.
    WriteNewFile(path, UnitFileText(service));
    if (!access_.running) return;
    try {
      access_.systemctl({"daemon-reload"});
      access_.systemctl({"enable", SystemdUnitName(service.name)});
    } catch (...) {
      unlink(path.c_str());
      try {
        access_.systemctl({"daemon-reload"});
      } catch (...) {
        // The first error is the one to report.
      }
      throw;
    }
  }

  void Uninstall(const ServiceRegistration& service) override {
    std::string path = UnitPath(service);
    struct stat st {};
    // lstat looks at the entry itself, so a unit that is a dangling link still counts as
    // installed.
    if (lstat(path.c_str(), &st) != 0)
      throw std::runtime_error("The specified service does not exist as an installed service.");
    // Disabling comes before the removal: if it throws, the unit file is still there and the
    // uninstall can be repeated.
    if (access_.running) access_.systemctl({"disable", SystemdUnitName(service.name)});
    if (unlink(path.c_str()) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    if (access_.running) access_.systemctl({"daemon-reload"});
  }

 private:
  std::string UnitPath(const ServiceRegistration& service) const {
    return access_.unit_dir + "/" + SystemdUnitName(service.name);
  }

  SystemdAccess access_;
};

}  // namespace

const char kFirebirdServerService[] = "firebird3.0.service";

void RegisterEventSourceOf(const ServiceRegistration&) {}
void RemoveEventSourceOf(const ServiceRegistration&) {}

std::unique_ptr<ServiceManager> SystemServiceManager() {
  return SystemdServiceManager(MachineSystemd());
}

Systemctl SystemctlAt(std::string path) {
  return [path = std::move(path)](const std::vector<std::string>& args) {
    std::vector<std::string> command{path};
    command.insert(command.end(), args.begin(), args.end());
    ProgramRun r = Run(command);
    if (r.exit_code == 0) return r.output;
    std::string text = r.output;
    // A silent failure gets a text made from the command, such as "systemctl daemon-reload failed
    // with status 1".
    if (text.empty()) {
      text = "systemctl";
      for (const std::string& a : args) text += " " + a;
      text += " failed with status " + std::to_string(r.exit_code);
    }
    throw ServiceError(r.exit_code, text);
  };
}

SystemdAccess MachineSystemd() {
  SystemdAccess access;
  struct stat st {};
  access.running = lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  access.systemctl = SystemctlAt(kSystemctl);
  return access;
}

std::unique_ptr<ServiceManager> SystemdServiceManager(SystemdAccess access) {
  return std::make_unique<Systemd>(std::move(access));
}

std::string SystemdUnitName(std::string_view service) {
  std::string unit(service);
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return unit + ".service";
}

std::string UnitFileText(const ServiceRegistration& service) {
  std::string text = "[Unit]\nDescription=" + EscapeSpecifiers(service.description) + "\n";
  // Requires pulls the other unit in but sets no order; After makes systemd start it first.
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

ServiceStatus ParseSystemdStatus(std::string_view show_output) {
  std::string load, active;
  size_t start = 0;
  // The "<=" allows a last pass at the very end of the text, which sees an empty line and matches
  // nothing. After that `start` is past the size and the loop ends.
  while (start <= show_output.size()) {
    size_t end = show_output.find('\n', start);
    if (end == std::string_view::npos) end = show_output.size();
    std::string_view line = show_output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 10 and 12 are the lengths of the two prefixes. The order of the lines does not matter.
    if (line.starts_with("LoadState=")) load = line.substr(10);
    if (line.starts_with("ActiveState=")) active = line.substr(12);
    start = end + 1;
  }
  // Must come before the active state is looked at: for an unknown unit systemctl still prints
  // "ActiveState=inactive", which would pass as a stopped service.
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

// When the user dismisses the pkexec dialog, the program never runs and pkexec's own status 126
// comes back in `exit_code`, not as an exception.
ProgramRun RunAsAdmin(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (!HaveAdminRights()) command.push_back(kPkexec);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return Run(command);
}

void OpenLink(const std::string& url) {
  std::vector<std::string> command;
  // pkexec sets this variable to the id of the user who called it, the one whose desktop should
  // open the link.
  const char* pkexec_uid = std::getenv("PKEXEC_UID");
  if (HaveAdminRights() && pkexec_uid != nullptr) {
    uid_t uid = static_cast<uid_t>(std::strtoul(pkexec_uid, nullptr, 10));
    // Text that is not a number parses as 0 and, like an id without an account, adds no runuser
    // prefix.
    if (const passwd* pw = getpwuid(uid); pw != nullptr && uid != 0)
      command = {kRunuser, "-u", pw->pw_name, "--"};
  }
  command.push_back(kXdgOpen);
  command.push_back(url);
  SpawnDetached(command);
}

}  // namespace orlen
