#pragma once
// The exchange simulator run as its own process for the tests (library
// orlen_test_support).
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace orlen::testing {

// The built simulator: $ORLEN_BIN/orlenbridge_exchange_sim (.exe on Windows).
std::string SimProgram();

// The simulator run as its own process; stdout and stderr go to files in the
// test's folder. The destructor ends it (SIGTERM; on Windows it is
// terminated) when it still runs.
class SimProcess {
 public:
  SimProcess(const TempDir& dir, std::vector<std::string> args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The port from the first line of stdout; 0 when the program ended first.
  int Port();
  std::string Url(const std::string& path);
  // Waits (at most a minute) for the end of the program and gives its exit
  // code; -1 when it still runs.
  int Wait();
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  struct Running;  // the process as the system has it (sim_process_<os>.cpp)
  bool Ended();

  std::string out_;
  std::string err_;
  std::unique_ptr<Running> running_;
};

}  // namespace orlen::testing
