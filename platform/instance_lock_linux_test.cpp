#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orlen {
namespace {

namespace fs = std::filesystem;

// A child process that takes the lock and keeps it until it is killed.
pid_t HoldInChild(const std::string& path) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    try {
      InstanceLock lock(path);
      char ok = 1;
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      for (;;) pause();
    } catch (...) {
      _exit(1);
    }
  }
  close(ready[1]);
  char ok = 0;
  EXPECT_EQ(read(ready[0], &ok, 1), 1) << "the child could not take the lock";
  close(ready[0]);
  return pid;
}

TEST(InstanceLock, SecondProcessIsToldTheHolderUntilTheHolderIsKilled) {
  fs::path dir = fs::temp_directory_path() / ("orlen-lock-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "orlenbridge.lock").string();

  pid_t holder = HoldInChild(path);
  try {
    InstanceLock second(path);
    ADD_FAILURE() << "a second lock was granted";
  } catch (const InstanceLockHeld& e) {
    EXPECT_EQ(e.pid(), holder);
  }
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), std::to_string(holder) + "\n");

  // SIGKILL leaves nothing behind: the lock went with the process.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  { InstanceLock again(path); }
  // Read only now: closing any descriptor of the file would drop our lock.
  std::stringstream now;
  now << std::ifstream(path).rdbuf();
  EXPECT_EQ(now.str(), std::to_string(getpid()) + "\n");
  // Released by the destructor: another process takes it at once.
  holder = HoldInChild(path);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  EXPECT_THROW(InstanceLock((dir / "missing" / "x.lock").string()), std::runtime_error);
  fs::remove_all(dir);
}

TEST(InstanceLock, HolderIsFoundWithoutTakingTheLockOrMakingTheFile) {
  fs::path dir = fs::temp_directory_path() / ("orlen-holder-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "orlenbridge.lock").string();

  EXPECT_EQ(InstanceLockHolder(path), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  pid_t holder = HoldInChild(path);
  EXPECT_EQ(InstanceLockHolder(path), std::optional<int64_t>(holder));
  // Asking left the holder its lock.
  EXPECT_THROW(InstanceLock second(path), InstanceLockHeld);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(InstanceLockHolder(path), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orlen
