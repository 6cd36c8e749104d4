#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace orlen {

// A file that lives in memory only (never on disk, gone with its holder),
// written once and then read by many: the system sends it to sockets
// straight from its pages, without a copy in the process for each one.
class MemoryFile {
 public:
  // Throws std::system_error when the system gives no such file.
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Adds bytes at the end. Throws std::system_error (out of memory).
  void Append(std::string_view bytes);
  uint64_t Size() const { return size_; }
  // The whole content. Throws std::system_error.
  std::string Read() const;

  // Sends up to `count` bytes from `offset` to the connected socket whose
  // native handle is `socket`, without waiting. `sent` is what the socket
  // took; std::errc::operation_would_block when it takes nothing now.
  std::error_code SendTo(intptr_t socket, uint64_t offset, uint64_t count, uint64_t& sent) const;

 private:
  intptr_t fd_;  // the descriptor; on Windows the file's HANDLE
  uint64_t size_ = 0;
};

}  // namespace orlen
