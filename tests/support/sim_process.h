#pragma once
// The exchange simulator run as its own process for the tests (library
// orlen_test_support).
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace orlen::testing {

// The built simulator: $ORLEN_BIN/orlenbridge_exchange_sim.
std::string SimProgram();

// The simulator run as its own process; stdout and stderr go to files in the
// test's folder. The destructor ends it (SIGTERM) when it still runs.
class SimProcess {
 public:
  SimProcess(const TempDir& dir, std::vector<std::string> args);

  // The port from the first line of stdout; 0 when the program ended first.
  int Port();
  std::string Url(const std::string& path);
  // Waits (at most a minute) for the end of the program and gives its exit
  // code; -1 when it still runs.
  int Wait();
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  static std::vector<std::string> Command(std::vector<std::string> args);

  std::string out_;
  std::string err_;
  Process process_;
};

}  // namespace orlen::testing
