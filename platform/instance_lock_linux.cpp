#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orlen {
namespace {

flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long
  return lock;
}

}  // namespace

// A POSIX record lock rather than flock(): F_GETLK names the holder's process
// id, straight from the kernel, with no window in which the file's text could
// be stale. Such a lock ends when the process closes any descriptor of the
// file, so nothing else in the process may open it.
InstanceLock::InstanceLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // The holder may end between the two calls; then the lock is free to take.
  for (int attempt = 0;; ++attempt) {
    flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_SETLK, &lock) == 0) break;
    const int error = errno;
    flock holder = WholeFile(F_WRLCK);
    if ((error == EACCES || error == EAGAIN) && fcntl(fd, F_GETLK, &holder) == 0 &&
        holder.l_type != F_UNLCK) {
      close(fd);
      throw InstanceLockHeld(path, holder.l_pid);
    }
    if ((error != EACCES && error != EAGAIN) || attempt == 10) {
      close(fd);
      throw std::runtime_error(path + ": " + std::strerror(error));
    }
  }
  // For people reading the file only; the lock holds without it.
  const std::string pid = std::to_string(getpid()) + "\n";
  [[maybe_unused]] bool written =
      ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
  fd_ = fd;
}

InstanceLock::~InstanceLock() {
  close(static_cast<int>(fd_));
}

std::optional<int64_t> InstanceLockHolder(const std::string& path) {
  // Opened for reading only, so the file is neither made nor changed. Closing
  // this descriptor ends no lock of this process: it holds none on the file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  flock holder = WholeFile(F_WRLCK);
  const bool asked = fcntl(fd, F_GETLK, &holder) == 0;
  close(fd);
  if (!asked || holder.l_type == F_UNLCK) return std::nullopt;
  return holder.l_pid;
}

}  // namespace orlen
