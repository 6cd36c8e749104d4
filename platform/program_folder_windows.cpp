#include "platform/program_folder.h"

#include <stdexcept>

#include "platform/wide_text_windows.h"

namespace orlen {

std::string ProgramPath() {
  // Long paths exceed MAX_PATH; grow the buffer until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::runtime_error("cannot find the program's own path");
    if (n < buffer.size()) return WideToUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  return path.substr(0, path.find_last_of("\\/") + 1);
}

}  // namespace orlen
