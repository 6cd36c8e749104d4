#include "platform/memory_file.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <vector>

namespace orlen {
namespace {

std::error_code LastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

HANDLE FileOf(intptr_t fd) {
  return reinterpret_cast<HANDLE>(fd);
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Windows has no file that lives in memory only. The nearest is a temporary
// file in the system's temporary folder: the system keeps its pages in memory
// as long as it can and deletes it when its one handle closes, also when the
// process ends otherwise.
HANDLE CreateTemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"obr", 0, path) == 0)
    return INVALID_HANDLE_VALUE;
  HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DeleteFileW(path);
    SetLastError(error);
  }
  return file;
}

// Bytes taken from the file for one send: about what a socket takes at once.
constexpr uint64_t kSendBlock = 64 * 1024;

}  // namespace

MemoryFile::MemoryFile(const char* /*name*/)
    : fd_(reinterpret_cast<intptr_t>(CreateTemporaryFile())) {
  if (FileOf(fd_) == INVALID_HANDLE_VALUE)
    throw std::system_error(LastError(), "cannot create a memory file");
}

MemoryFile::~MemoryFile() {
  CloseHandle(FileOf(fd_));
}

void MemoryFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at = At(size_);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(FileOf(fd_), bytes.data(), want, &n, &at))
      throw std::system_error(LastError(), "cannot write a memory file");
    size_ += n;
    bytes.remove_prefix(n);
  }
}

std::string MemoryFile::Read() const {
  std::string bytes(size_, '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = At(done);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!ReadFile(FileOf(fd_), bytes.data() + done, want, &n, &at))
      throw std::system_error(LastError(), "cannot read a memory file");
    if (n == 0)
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "cannot read a memory file");
    done += n;
  }
  return bytes;
}

// Windows' TransmitFile does not send without waiting; the bytes go through a
// small buffer instead, which the socket takes in one send when it has room.
std::error_code MemoryFile::SendTo(intptr_t socket, uint64_t offset, uint64_t count,
                                   uint64_t& sent) const {
  sent = 0;
  count = std::min({count, kSendBlock, size_ > offset ? size_ - offset : 0});
  if (count == 0) return {};
  std::vector<char> block(static_cast<size_t>(count));
  OVERLAPPED at = At(offset);
  DWORD n = 0;
  if (!ReadFile(FileOf(fd_), block.data(), static_cast<DWORD>(count), &n, &at)) return LastError();
  const int taken = send(static_cast<SOCKET>(socket), block.data(), static_cast<int>(n), 0);
  if (taken == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? std::make_error_code(std::errc::operation_would_block)
                                   : std::error_code(error, std::system_category());
  }
  sent = static_cast<uint64_t>(taken);
  return {};
}

}  // namespace orlen
