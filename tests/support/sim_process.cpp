#include "tests/support/sim_process.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/program_folder.h"

namespace orlen::testing {

std::string SimProgram() {
  const char* bin = std::getenv("ORLEN_BIN");
  return std::string(bin ? bin : ".") + "/orlenbridge_exchange_sim" + kProgramFileSuffix;
}

int SimProcess::Port() {
  // Up to a minute: a program's start under Wine on a loaded machine takes
  // seconds.
  for (int i = 0; i < 6000; ++i) {
    std::string out = ReadFile(out_);
    size_t eol = out.find('\n');
    if (eol != std::string::npos) return std::stoi(out.substr(0, eol));
    if (Ended()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

std::string SimProcess::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

}  // namespace orlen::testing
