/*
 * Runs one program with standard output and error sent to the same file, waits for it, then reads
 * the file back into the outcome. A program that cannot be started is recorded as a test failure,
 * and the outcome keeps its exit code of 0.
 */
#include "tests/support/programs_windows.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace orlen::testing {

ProgramOutcome RunProgram(const std::filesystem::path& program, const std::wstring& args,
                          const std::filesystem::path& output) {
  // TRUE makes the file handle inheritable; together with the TRUE passed to CreateProcessW it
  // lets the program write to it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  // The quotes keep a path with spaces in one piece. CreateProcessW may write into the command
  // line, so it needs a modifiable string.
  std::wstring command = L"\"" + program.wstring() + L"\" " + args;
  PROCESS_INFORMATION pi{};
  ProgramOutcome outcome;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &outcome.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << program;
  }
  CloseHandle(out);
  outcome.output = ReadFile(output);
  // "done\r\n" becomes "done"; line breaks inside the text stay as written.
  while (!outcome.output.empty() &&
         (outcome.output.back() == '\n' || outcome.output.back() == '\r'))
    outcome.output.pop_back();
  return outcome;
}

}  // namespace orlen::testing
