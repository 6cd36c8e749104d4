/*
 * Implements the simulator's process on Linux by handing start, polling and ending to Process,
 * with SIGTERM as the signal its destructor sends.
 */
#include "tests/support/process.h"
#include "tests/support/sim_process.h"

namespace orlen::testing {

struct SimProcess::Running {
  Running(std::vector<std::string> argv, const std::string& out, const std::string& err)
      : process(std::move(argv), out, err, {.end_signal = SIGTERM}) {}
  Process process;
};

SimProcess::SimProcess(const TempDir& dir, std::vector<std::string> args)
    : out_(dir / "sim.out"), err_(dir / "sim.err") {
  args.insert(args.begin(), SimProgram());
  running_ = std::make_unique<Running>(std::move(args), out_, err_);
}

// Defined here, where Running is a complete type, as unique_ptr needs to delete it.
SimProcess::~SimProcess() = default;

bool SimProcess::Ended() {
  // Polling may already reap the program; Process keeps the status, so a later Wait still returns
  // it.
  return !running_->process.Running();
}

int SimProcess::Wait() {
  return running_->process.Wait(std::chrono::minutes(1)).value_or(-1);
}

}  // namespace orlen::testing
