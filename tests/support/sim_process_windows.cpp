#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/sim_process.h"

namespace orlen::testing {

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

HANDLE Output(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE ProcessOf(intptr_t process) {
  return reinterpret_cast<HANDLE>(process);
}

}  // namespace

std::string SimProgram() {
  const char* bin = std::getenv("ORLEN_BIN");
  return std::string(bin ? bin : ".") + "/orlenbridge_exchange_sim.exe";
}

SimProcess::SimProcess(const TempDir& dir, std::vector<std::string> args)
    : out_(dir / "sim.out"), err_(dir / "sim.err") {
  // Each argument quoted; none of the tests' holds a quote.
  std::wstring command = L"\"" + Wide(SimProgram()) + L"\"";
  for (const std::string& a : args) command += L" \"" + Wide(a) + L"\"";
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
    CloseHandle(pi.hThread);
    process_ = reinterpret_cast<intptr_t>(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
}

SimProcess::~SimProcess() {
  if (process_ == -1) return;
  if (!exited_) {
    TerminateProcess(ProcessOf(process_), 1);
    WaitForSingleObject(ProcessOf(process_), INFINITE);
  }
  CloseHandle(ProcessOf(process_));
}

int SimProcess::Port() {
  for (int i = 0; i < 1000; ++i) {
    std::string out = ReadFile(out_);
    size_t eol = out.find('\n');
    if (eol != std::string::npos) return std::stoi(out.substr(0, eol));
    if (Exited()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

std::string SimProcess::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

int SimProcess::Wait() {
  if (!exited_ && process_ != -1) {
    WaitForSingleObject(ProcessOf(process_), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(ProcessOf(process_), &code);
    exited_ = true;
    code_ = static_cast<int>(code);
  }
  return code_;
}

bool SimProcess::Exited() {
  if (exited_ || process_ == -1) return true;
  if (WaitForSingleObject(ProcessOf(process_), 0) == WAIT_OBJECT_0) Wait();
  return exited_;
}

}  // namespace orlen::testing
