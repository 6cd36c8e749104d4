#include "platform/instance_lock.h"

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

std::runtime_error SystemError(const std::string& path, DWORD code) {
  return std::runtime_error(path + ": " + SystemErrorText(code));
}

// The holder's process id from the file's text: digits and a line end. Zero
// while the holder has not written it yet.
int64_t HolderOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char buffer[32];
  DWORD n = 0;
  bool read = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0;
  CloseHandle(file);
  if (!read) return 0;
  int64_t pid = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (buffer[i] >= '0' && buffer[i] <= '9') {
      pid = pid * 10 + (buffer[i] - '0');
    } else {
      return buffer[i] == '\r' || buffer[i] == '\n' ? pid : 0;
    }
  }
  return 0;  // no line end yet
}

}  // namespace

// The file opened for writing with no other writer allowed: a second opener
// gets a sharing violation until the holder's handle closes, which the system
// does when the process ends, however it ends.
InstanceLock::InstanceLock(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  // The holder writes its id right after it opened the file; the text is
  // given a moment to appear, and the holder may end meanwhile.
  for (int attempt = 0;; ++attempt) {
    file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) throw SystemError(path, error);
    const int64_t holder = HolderOf(wide);
    if (holder != 0 || attempt == 20) throw InstanceLockHeld(path, holder);
    Sleep(50);
  }
  // For people reading the file only; the lock holds without it.
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  SetEndOfFile(file);
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  fd_ = reinterpret_cast<intptr_t>(file);
}

InstanceLock::~InstanceLock() {
  CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

// Opening the file for reading while letting nobody write fails exactly while
// another process has it open for writing, that is while it holds the lock.
// The file is closed again at once; a process that tries to take the lock in
// that moment is refused as if the lock were held.
std::optional<int64_t> InstanceLockHolder(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return std::nullopt;
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  // As when taking the lock: the holder's id may not be written yet.
  for (int attempt = 0;; ++attempt) {
    const int64_t holder = HolderOf(wide);
    if (holder != 0 || attempt == 20) return holder;
    Sleep(50);
  }
}

}  // namespace orlen
