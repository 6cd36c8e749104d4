/*
 * Starts a program with posix_spawn and tracks it until it is reaped. Wait is the one place that
 * records the exit status; Running is a Wait without patience and Stop is a signal followed by
 * Wait. Once status_ is set, the pid is no longer signalled or waited for, since the system may
 * give it to another process.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "tests/support/wait.h"

extern char** environ;

namespace orlen::testing {

Process::Process(std::vector<std::string> argv, const std::string& out_file,
                 const std::string& err_file, ProcessOptions options)
    : end_signal_(options.end_signal) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text = options.env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view variable(*e);
    const bool replaced =
        std::any_of(options.env.begin(), options.env.end(), [&](const std::string& mine) {
          // The "=" is part of the comparison, so an override of PATH does not drop PATHEXT.
          return variable.substr(0, variable.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        });
    if (!replaced) env_text.emplace_back(variable);
  }
  std::vector<char*> envp;
  // Pointers are taken only after env_text is complete, because its growth would move the strings.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int mode = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), mode, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), mode, 0644);
  if (options.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.pass_fd, 3);
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The destructor does not run after this throw, so kill never gets a pid_ of -1, which would
  // mean every process.
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
  if (!status_) {
    // The wait that follows has no limit: end_signal must be one that really ends the program.
    kill(pid_, end_signal_);
    waitpid(pid_, nullptr, 0);
  }
}

bool Process::Running() {
  return !Wait(std::chrono::milliseconds(0)).has_value();
}

void Process::Signal(int signal_number) {
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  WaitUntil(
      [&] {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_.has_value();
      },
      limit);
  return status_;
}

std::optional<int> Process::Stop(std::chrono::milliseconds limit) {
  Signal(SIGTERM);
  return Wait(limit);
}

}  // namespace orlen::testing
