#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace orlen::testing {

std::string SimProgram() {
  const char* bin = std::getenv("ORLEN_BIN");
  return std::string(bin ? bin : ".") + "/orlenbridge_exchange_sim";
}

SimProcess::SimProcess(const TempDir& dir, std::vector<std::string> args)
    : out_(dir / "sim.out"), err_(dir / "sim.err") {
  args.insert(args.begin(), SimProgram());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  process_ = rc == 0 ? pid : -1;
}

SimProcess::~SimProcess() {
  if (process_ > 0 && !exited_) {
    kill(static_cast<pid_t>(process_), SIGTERM);
    waitpid(static_cast<pid_t>(process_), nullptr, 0);
  }
}

int SimProcess::Port() {
  for (int i = 0; i < 1000; ++i) {
    std::string out = ReadFile(out_);
    size_t eol = out.find('\n');
    if (eol != std::string::npos) return std::stoi(out.substr(0, eol));
    if (Exited()) return 0;
    usleep(10000);
  }
  return 0;
}

std::string SimProcess::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

int SimProcess::Wait() {
  if (!exited_) {
    int status = 0;
    waitpid(static_cast<pid_t>(process_), &status, 0);
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return code_;
}

bool SimProcess::Exited() {
  if (exited_) return true;
  int status = 0;
  const pid_t pid = static_cast<pid_t>(process_);
  if (waitpid(pid, &status, WNOHANG) == pid) {
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exited_;
}

}  // namespace orlen::testing
