/*
 * Stamps a file with its device, inode, size and modification time, and reads a file so that the
 * stamp belongs to the bytes handed out. ReadStampedFile stamps the open descriptor before and
 * after ReadAll passes the contents to the callback, and reads again from the start when the two
 * stamps differ. After the third reading it returns whatever the comparison says.
 */
#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orlen {
namespace {

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<uint64_t>(st.st_dev);
  stamp.id = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  // Widened to 64 bits before the multiplication: 1 s and 5 ns give 1'000'000'005.
  stamp.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return stamp;
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// One reading of the open file `fd` from its start, in blocks.
std::error_code ReadAll(int fd, const std::function<void(std::string_view, bool)>& take) {
  std::string block(kFileBlock, '\0');
  bool start = true;
  for (;;) {
    size_t used = 0;
    // read may give fewer bytes than asked for, so only the end of the file leaves a block short.
    while (used < block.size()) {
      ssize_t n = read(fd, block.data() + used, block.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    // An empty file still gives one call, with an empty block. A file of exactly kFileBlock bytes
    // gives one too: the second round finds nothing and just ends the loop.
    if (used > 0 || start) take(std::string_view(block.data(), used), start);
    start = false;
    if (used < block.size()) return {};
  }
}

}  // namespace

std::error_code StampFile(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return LastError();
  stamp = StampOf(st);
  return {};
}

std::error_code ReadStampedFile(const std::string& path,
                                const std::function<void(std::string_view, bool)>& take,
                                FileStamp& stamp) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  // Closed also when `take` throws.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
  std::error_code error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    struct stat before {
    }, after{};
    if (fstat(fd, &before) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      error = LastError();
      break;
    }
    error = ReadAll(fd, take);
    if (error) break;
    if (fstat(fd, &after) != 0) {
      error = LastError();
      break;
    }
    // The earlier stamp is the one kept, so a change made during the last reading shows as a
    // difference from a later StampFile.
    stamp = StampOf(before);
    if (StampOf(after) == stamp) break;
  }
  return error;
}

}  // namespace orlen
