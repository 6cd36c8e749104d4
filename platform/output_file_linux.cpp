/*
 * Opens a file for one append or overwrite, writes all the bytes and closes it, with failures
 * thrown as exceptions that carry the path and the system's text. The two public functions differ
 * in how they open and in setting the mode, then hand the descriptor to WriteAndClose, which
 * closes it on success and on failure.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orlen {
namespace {

constexpr mode_t kOutputFileMode = 0640;

std::runtime_error OpenError(const std::string& path, int error) {
  return std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(error));
}

std::runtime_error WriteError(const std::string& path, int error) {
  return std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(error));
}

// Writes everything, then closes the descriptor whatever happened.
void WriteAndClose(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int error = errno;
      close(fd);
      throw WriteError(path, error);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close.
  if (close(fd) != 0) throw WriteError(path, errno);
}

}  // namespace

void AppendToFile(const std::string& path, std::string_view bytes) {
  // The mode counts only when the file is created, less the umask's bits; an existing file keeps
  // its own.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOutputFileMode);
  if (fd < 0) throw OpenError(path, errno);
  WriteAndClose(fd, path, bytes);
}

void OverwriteFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOutputFileMode);
  if (fd < 0) throw OpenError(path, errno);
  // An older file keeps its mode on open; these files must not be world-readable.
  if (fchmod(fd, kOutputFileMode) != 0) {
    int error = errno;
    close(fd);
    throw OpenError(path, error);
  }
  WriteAndClose(fd, path, bytes);
}

}  // namespace orlen
