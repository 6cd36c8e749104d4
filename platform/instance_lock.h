#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orlen {

// One running copy per program folder: an exclusive lock on a file of that
// folder, held from the start of the process to its end. The system drops it
// with the process, however the process ends (SIGKILL and crashes included),
// so a lock is never left behind.

// The lock's file in the program folder.
inline constexpr char kInstanceLockFile[] = "orlenbridge.lock";

// Another process holds the lock.
class InstanceLockHeld : public std::runtime_error {
 public:
  InstanceLockHeld(const std::string& path, int64_t pid)
      : std::runtime_error(path + " is held by process " + std::to_string(pid)), pid_(pid) {}
  int64_t pid() const { return pid_; }

 private:
  int64_t pid_;
};

class InstanceLock {
 public:
  // Takes the lock on `path`, creating the file (mode 0644) when missing,
  // and writes this process's id into it for the operator. On Windows the
  // lock is the file itself, opened for writing by this process alone; others
  // may still read it. Throws
  // InstanceLockHeld when another process holds it, std::runtime_error with
  // the system's text when the file cannot be opened or locked.
  explicit InstanceLock(const std::string& path);
  // Releases the lock; the file stays.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  intptr_t fd_ = -1;  // the descriptor; on Windows the file's HANDLE
};

// The process that holds the lock on `path`, found without taking the lock,
// creating the file or writing to it; nothing when no process holds it (or
// the file does not exist).
std::optional<int64_t> InstanceLockHolder(const std::string& path);

}  // namespace orlen
