/*
 * Tests the systemd side at three levels: the pure functions for unit names and status text, the
 * machine's real service manager asked about a unit that does not exist, and a real child process
 * started by RunAsAdmin. Only the last needs root, and it is skipped otherwise. No test installs a
 * unit.
 */
#include "platform/service_manager.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orlen {
namespace {

namespace fs = std::filesystem;

TEST(ServiceManager, UnitName) {
  EXPECT_EQ(SystemdUnitName("Orlenbridge"), "orlenbridge.service");
}

// Swapped lines, a missing last newline and CRLF endings must not matter to the parser. Zero can
// mark an expected error because the state numbers start at 1.
TEST(ServiceManager, SystemdStates) {
  struct Case {
    const char* output;
    int state;  // 0: ServiceError
    uint32_t wait_hint_ms;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\n", kServiceRunning, 0},
      {"ActiveState=reloading\nLoadState=loaded", kServiceRunning, 0},
      {"LoadState=loaded\nActiveState=activating\n", kServiceStartPending, 5000},
      {"LoadState=loaded\nActiveState=deactivating\n", kServiceStopPending, 5000},
      {"LoadState=loaded\nActiveState=inactive\n", kServiceStopped, 0},
      {"LoadState=loaded\r\nActiveState=failed\r\n", kServiceStopped, 0},
      // Unknown units show as inactive; only the load state tells.
      {"LoadState=not-found\nActiveState=inactive\n", 0, 0},
      {"LoadState=masked\nActiveState=inactive\n", 0, 0},
      {"LoadState=loaded\nActiveState=maintenance\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    if (c.state == 0) {
      EXPECT_THROW(ParseSystemdStatus(c.output), ServiceError) << c.output;
      continue;
    }
    ServiceStatus s = ParseSystemdStatus(c.output);
    EXPECT_EQ(s.state, c.state) << c.output;
    EXPECT_EQ(s.wait_hint_ms, c.wait_hint_ms) << c.output;
    EXPECT_EQ(s.check_point, 0u) << c.output;
  }
}

// Whether systemd runs here or not, a unit that does not exist is an error,
// never a state.
TEST(ServiceManager, AbsentUnitIsAnError) {
  auto manager = SystemServiceManager();
  // The process id makes it unlikely that a unit of this name exists.
  std::string name = "Orlenbridge-absent-" + std::to_string(getpid());
  EXPECT_THROW(manager->Query(name), ServiceError);
  EXPECT_THROW(manager->Start(name), ServiceError);
  // EXPECT_THROW does not hand over the exception, so Start runs again to look at its code and
  // text.
  try {
    manager->Start(name);
  } catch (const ServiceError& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_STRNE(e.what(), "");
  }
}

TEST(ServiceManager, RunAsAdminGivesWhatTheProgramPrinted) {
  if (!HaveAdminRights()) GTEST_SKIP() << "without rights the run goes through pkexec";
  fs::path dir = fs::temp_directory_path() /
                 ("svcmgr_" + std::to_string(getpid()) + "_RunAsAdminGivesWhatTheProgramPrinted");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path script = dir / "program";
  // The temporary stream closes the file at the end of this statement; Linux refuses to execute a
  // file still open for writing.
  std::ofstream(script) << "#!/bin/sh\necho \"args: $*\"\necho 'went wrong' >&2\nexit 3\n";
  fs::permissions(script, fs::perms::owner_all);

  ProgramRun run = RunAsAdmin(script.string(), {"-install", "two words"});
  EXPECT_EQ(run.exit_code, 3);
  // Both streams share one pipe, so the lines keep the order in which they were written, and the
  // last newline is trimmed.
  EXPECT_EQ(run.output, "args: -install two words\nwent wrong");
  // A failed start must throw, not come back as an exit code.
  EXPECT_THROW(RunAsAdmin((dir / "missing").string(), {}), ServiceError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orlen
