/*
 * Keeps the content in a memfd that the object owns from construction to destruction. Append
 * writes at size_ and moves it on, while Read and SendTo pass offsets of their own, so nothing
 * here relies on the descriptor's shared file position. Calls interrupted by a signal are
 * repeated.
 */
#include "platform/memory_file.h"

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

namespace orlen {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

int Fd(intptr_t fd) {
  return static_cast<int>(fd);
}

}  // namespace

MemoryFile::MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(LastError(), "cannot create a memory file");
}

MemoryFile::~MemoryFile() {
  close(Fd(fd_));
}

void MemoryFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(Fd(fd_), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(LastError(), "cannot write a memory file");
    // Counted after each partial write, so bytes stored before a later failure remain part of the
    // file.
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string MemoryFile::Read() const {
  std::string bytes(size_, '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(Fd(fd_), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size_ bytes came; without this case the loop would never
    // finish.
    if (n <= 0)
      throw std::system_error(n < 0 ? LastError() : std::make_error_code(std::errc::io_error),
                              "cannot read a memory file");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::error_code MemoryFile::SendTo(intptr_t socket, uint64_t offset, uint64_t count,
                                   uint64_t& sent) const {
  sent = 0;
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    // EAGAIN comes from a socket in non-blocking mode; on a blocking one this call would wait.
    ssize_t n = sendfile(static_cast<int>(socket), Fd(fd_), &position, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return errno == EAGAIN ? std::make_error_code(std::errc::operation_would_block) : LastError();
    sent = static_cast<uint64_t>(n);
    return {};
  }
}

}  // namespace orlen
