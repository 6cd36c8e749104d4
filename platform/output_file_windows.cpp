#include "platform/output_file.h"

#include <stdexcept>

#include "platform/private_file_windows.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

std::runtime_error OpenError(const std::string& path, DWORD error) {
  return std::runtime_error("Cannot open file \"" + path + "\". " + SystemErrorText(error));
}

// Opens with `access` and `disposition`, writes everything, closes. Readers
// and a rotation that renames the file are not locked out meanwhile. A new
// file is the service's alone; `protect` gives an existing one that access
// list too (the file opened with WRITE_DAC).
void Write(const std::string& path, DWORD access, DWORD disposition, std::string_view bytes,
           bool protect) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), access | (protect ? WRITE_DAC : 0),
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            ServiceFileSecurity(), disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw OpenError(path, GetLastError());
  // An older file that took the folder's rights; not worth failing the write.
  if (protect && GetLastError() == ERROR_ALREADY_EXISTS) ProtectServiceFile(file);
  DWORD error = ERROR_SUCCESS;
  while (!bytes.empty() && error == ERROR_SUCCESS) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) error = GetLastError();
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS)
    throw std::runtime_error("Cannot write file \"" + path + "\". " + SystemErrorText(error));
}

}  // namespace

void AppendToFile(const std::string& path, std::string_view bytes) {
  Write(path, FILE_APPEND_DATA, OPEN_ALWAYS, bytes, false);
}

void OverwriteFile(const std::string& path, std::string_view bytes) {
  Write(path, GENERIC_WRITE, CREATE_ALWAYS, bytes, true);
}

}  // namespace orlen
