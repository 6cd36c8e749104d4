#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/instance_lock.h"
#include "platform/program_folder.h"
#include "platform/wide_text_windows.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// This test program doubles as the other process: started with
// ORLEN_HOLD_LOCK set, it takes that lock before any test runs and keeps it
// until it is killed.
[[maybe_unused]] const bool kHolder = [] {
  wchar_t path[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ORLEN_HOLD_LOCK", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  InstanceLock lock(WideToUtf8(path));
  for (;;) Sleep(INFINITE);
}();

// Takes the lock for a moment; the holder's id when another process holds it.
int64_t TryLock(const std::string& path) {
  try {
    InstanceLock lock(path);
    return 0;
  } catch (const InstanceLockHeld& e) {
    return e.pid();
  }
}

TEST(InstanceLockWindows, SecondHolderIsToldTheFirstUntilTheFirstIsKilled) {
  const fs::path dir =
      fs::temp_directory_path() / (L"Орленбридж-lock-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / L"orlenbridge.lock";
  const std::string path = WideToUtf8(file.wstring());
  EXPECT_EQ(InstanceLockHolder(path), std::nullopt);
  EXPECT_FALSE(fs::exists(file)) << "asking makes no file";

  {
    InstanceLock first(path);
    EXPECT_EQ(TryLock(path), GetCurrentProcessId());
    // Others may read the holder's id meanwhile.
    EXPECT_EQ(ReadFile(file), std::to_string(GetCurrentProcessId()) + "\r\n");
  }
  EXPECT_EQ(TryLock(path), 0) << "released by the destructor";

  // Another process holds it until it is killed, which leaves nothing behind.
  SetEnvironmentVariableW(L"ORLEN_HOLD_LOCK", file.c_str());
  std::wstring command = L"\"" + Utf8ToWide(ProgramPath()) + L"\" --gtest_list_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &si, &pi);
  SetEnvironmentVariableW(L"ORLEN_HOLD_LOCK", nullptr);
  ASSERT_TRUE(started);
  int64_t holder = 0;
  for (int i = 0; i < 200 && holder == 0; ++i) {
    Sleep(50);
    holder = TryLock(path);
  }
  EXPECT_EQ(holder, pi.dwProcessId);
  EXPECT_EQ(InstanceLockHolder(path), std::optional<int64_t>(pi.dwProcessId));
  EXPECT_EQ(TryLock(path), pi.dwProcessId) << "asking left the holder its lock";
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(InstanceLockHolder(path), std::nullopt);
  EXPECT_EQ(TryLock(path), 0);

  EXPECT_THROW(InstanceLock(WideToUtf8((dir / L"нет" / L"x.lock").wstring())), std::runtime_error);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orlen
