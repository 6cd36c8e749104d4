#include "tests/support/sim_process.h"

#include <cstdlib>
#include <thread>

namespace orlen::testing {

std::string SimProgram() {
  const char* bin = std::getenv("ORLEN_BIN");
  return std::string(bin ? bin : ".") + "/orlenbridge_exchange_sim";
}

std::vector<std::string> SimProcess::Command(std::vector<std::string> args) {
  args.insert(args.begin(), SimProgram());
  return args;
}

SimProcess::SimProcess(const TempDir& dir, std::vector<std::string> args)
    : out_(dir / "sim.out"),
      err_(dir / "sim.err"),
      process_(Command(std::move(args)), out_, err_, {.end_signal = SIGTERM}) {}

int SimProcess::Port() {
  for (int i = 0; i < 1000; ++i) {
    std::string out = ReadFile(out_);
    size_t eol = out.find('\n');
    if (eol != std::string::npos) return std::stoi(out.substr(0, eol));
    if (!process_.Running()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

std::string SimProcess::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

int SimProcess::Wait() {
  return process_.Wait(std::chrono::minutes(1)).value_or(-1);
}

}  // namespace orlen::testing
