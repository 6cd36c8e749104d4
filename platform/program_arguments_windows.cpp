/*
 * Splits the process's UTF-16 command line and converts each argument after the first to UTF-8.
 */
#include "platform/program_arguments.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/wide_text_windows.h"

namespace orlen {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  // The array and its strings are one block, freed by one call.
  LocalFree(wide);
  return args;
}

}  // namespace orlen
