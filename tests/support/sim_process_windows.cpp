/*
 * Implements the simulator's process on Windows over a process handle kept in Running. The
 * constructor starts the program with its output going to two files. Wait stores the exit code and
 * sets exited, Ended polls and leaves the storing to Wait, and the destructor terminates a program
 * not yet seen to end. After a failed start the handle stays null: Ended is true at once and Wait
 * gives -1.
 */
#include <windows.h>

#include "platform/wide_text_windows.h"
#include "tests/support/sim_process.h"

namespace orlen::testing {

namespace {

HANDLE Output(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Sharing for reading lets Port() look at the file while the simulator still has it open for
  // writing.
  return CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The process handle, or nothing when the program could not be started.
struct SimProcess::Running {
  HANDLE process = nullptr;
  bool exited = false;
  int code = -1;
};

SimProcess::SimProcess(const TempDir& dir, std::vector<std::string> args)
    : out_(dir / "sim.out"), err_(dir / "sim.err"), running_(std::make_unique<Running>()) {
  // Each argument quoted; none of the tests' holds a quote.
  std::wstring command = L"\"" + Utf8ToWide(SimProgram()) + L"\"";
  for (const std::string& a : args) command += L" \"" + Utf8ToWide(a) + L"\"";
  HANDLE out = Output(out_);
  HANDLE err = Output(err_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    // The thread handle is not used again; the process handle is kept for Ended, Wait and the
    // destructor.
    CloseHandle(pi.hThread);
    running_->process = pi.hProcess;
  }
  // The simulator has inherited its own copies, so closing these does not cut off its output.
  CloseHandle(out);
  CloseHandle(err);
}

SimProcess::~SimProcess() {
  if (running_->process == nullptr) return;
  if (!running_->exited) {
    TerminateProcess(running_->process, 1);
    // TerminateProcess returns before the process is gone. Until then it can hold its output files
    // open, and Windows would refuse to remove the test's folder.
    WaitForSingleObject(running_->process, INFINITE);
  }
  CloseHandle(running_->process);
}

bool SimProcess::Ended() {
  if (running_->exited || running_->process == nullptr) return true;
  // A timeout of 0 only polls. Once the process has ended, Wait returns without delay and records
  // the code.
  if (WaitForSingleObject(running_->process, 0) == WAIT_OBJECT_0) Wait();
  return running_->exited;
}

int SimProcess::Wait() {
  // After the first recorded end this is skipped, so repeated calls return the stored code.
  if (!running_->exited && running_->process != nullptr &&
      WaitForSingleObject(running_->process, 60000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(running_->process, &code);
    running_->exited = true;
    running_->code = static_cast<int>(code);
  }
  return running_->code;
}

}  // namespace orlen::testing
