#include "platform/shared_library.h"

#include "platform/wide_text_windows.h"

namespace orlen {

void* LoadLibraryFunction(const std::string& path, const char* function, std::string& error) {
  // From this file only, never from the search path; the libraries it needs in
  // turn are looked for in its own folder first.
  HMODULE library =
      LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    error = path + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  FARPROC found = GetProcAddress(library, function);
  if (found == nullptr) error = path + ": no function " + function;
  return reinterpret_cast<void*>(found);
}

LibraryLookup FindLibraryFunction(const std::string& path, const char* function) {
  HMODULE library =
      LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return LibraryLookup::kCannotLoad;
  return GetProcAddress(library, function) != nullptr ? LibraryLookup::kFound
                                                      : LibraryLookup::kNoFunction;
}

}  // namespace orlen
