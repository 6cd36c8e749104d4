#pragma once
// Programs that the Windows tests run to their end (library orlen_test_support).
#include <windows.h>

#include <filesystem>
#include <string>

namespace orlen::testing {

struct ProgramOutcome {
  DWORD exit_code = 0;
  std::string output;  // standard output and error together, without the last line breaks
};

// Runs program with args (a command line's rest) and waits for its end, at
// most a minute; what it prints goes through the file `output`.
ProgramOutcome RunProgram(const std::filesystem::path& program, const std::wstring& args,
                          const std::filesystem::path& output);

}  // namespace orlen::testing
