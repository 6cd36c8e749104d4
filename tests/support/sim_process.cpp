/*
 * Finds the simulator program and learns its port from the output file, which Url then puts into
 * addresses.
 */
#include "tests/support/sim_process.h"

#include <cstdlib>

#include "platform/program_folder.h"
#include "tests/support/wait.h"

namespace orlen::testing {

std::string SimProgram() {
  const char* bin = std::getenv("ORLEN_BIN");
  return std::string(bin ? bin : ".") + "/orlenbridge_exchange_sim" + kProgramFileSuffix;
}

int SimProcess::Port() {
  // A program's start under Wine on a loaded machine takes seconds.
  std::string out;
  WaitUntil([&] {
    out = ReadFile(out_);
    // Waiting for the line end keeps a half-written number, such as "43" of "43127", from being
    // taken as the port.
    return out.find('\n') != std::string::npos || Ended();
  });
  const size_t eol = out.find('\n');
  return eol == std::string::npos ? 0 : std::stoi(out.substr(0, eol));
}

std::string SimProcess::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

}  // namespace orlen::testing
