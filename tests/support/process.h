#pragma once
// A program run by a test as its own process (library orlen_test_support,
// Linux): started with its standard output and error going to files, waited
// for with a time limit, stopped, and never left running.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orlen::testing {

struct ProcessOptions {
  // "NAME=value", added to the test's own environment, replacing variables of
  // the same name.
  std::vector<std::string> env = {};
  bool append = false;       // the output files are appended to rather than replaced
  int pass_fd = -1;          // a descriptor of the test's, handed on as the program's descriptor 3
  int end_signal = SIGKILL;  // what the destructor ends a program still running with
};

class Process {
 public:
  // argv[0] is the program's full path. Throws std::runtime_error when the
  // program cannot be started.
  Process(std::vector<std::string> argv, const std::string& out_file, const std::string& err_file,
          ProcessOptions options = {});
  // Ends the program when it still runs (options.end_signal) and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int signal_number);
  // The exit status (128 + the signal when a signal ended it), or nothing when
  // the program still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // SIGTERM, then Wait.
  std::optional<int> Stop(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int end_signal_;
  std::optional<int> status_;
};

}  // namespace orlen::testing
