#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlen {
namespace {

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<uint64_t>(st.st_dev);
  stamp.id = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return stamp;
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// One reading of the open file `fd`, sized from its stamp and read on past
// that size should the file grow meanwhile.
std::error_code ReadAll(int fd, size_t size_hint, std::string& bytes) {
  bytes.resize(size_hint > 0 ? size_hint + 1 : 65536);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return {};
}

}  // namespace

std::error_code StampFile(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return LastError();
  stamp = StampOf(st);
  return {};
}

std::error_code ReadStampedFile(const std::string& path, std::string& bytes, FileStamp& stamp) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    struct stat before {
    }, after{};
    if (fstat(fd, &before) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      error = LastError();
      break;
    }
    error = ReadAll(fd, static_cast<size_t>(before.st_size), bytes);
    if (error) break;
    if (fstat(fd, &after) != 0) {
      error = LastError();
      break;
    }
    stamp = StampOf(before);
    if (StampOf(after) == stamp) break;
  }
  close(fd);
  return error;
}

}  // namespace orlen
