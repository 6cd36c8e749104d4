/*
 * Tests the Linux side of service registration: the text of the systemd unit, its installation and
 * removal, and the messages and exit status of ServiceHostMain. The unit text is checked as a
 * plain string. The installation tests write into a temporary unit folder and replace systemctl
 * with a function that records its calls, so the machine's own systemd is not touched. The last
 * test runs the real runner on a small shell script.
 */
#include "platform/service_host.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The default path contains a space, so the expected unit text also shows that ExecStart is
// quoted.
ServiceRegistration Registration(std::string program_path = "/opt/orlen bridge/orlenbridge_svc") {
  return {.name = "Orlenbridge",
          .description = "ЗУР Контроль доступа - служба обмена (пользователи,события)",
          .depends_on = "firebird3.0.service",
          .program_path = std::move(program_path)};
}

TEST(UnitFileText, Unit) {
  EXPECT_EQ(SystemdUnitName(Registration().name), "orlenbridge.service");
  // The one dependency fills two lines: in systemd, Requires= pulls the other unit in but does not
  // order the two, which After= does. Type=notify goes with the READY=1 that RunService sends once
  // the start handler has succeeded.
  EXPECT_EQ(UnitFileText(Registration()),
            "[Unit]\n"
            "Description=ЗУР Контроль доступа - служба обмена (пользователи,события)\n"
            "Requires=firebird3.0.service\n"
            "After=firebird3.0.service\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/orlen bridge/orlenbridge_svc\"\n"
            "User=root\n"
            "TimeoutStopSec=infinity\n"
            "Restart=on-failure\n"
            "RestartSec=5s\n"
            "RestartPreventExitStatus=6\n"
            "LimitNOFILE=65536\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(UnitFileText, ProgramPathCannotInjectSettings) {
  // systemd would expand $HOME and %n and treat the quote and the backslash as syntax. So `"` and
  // `\` each get a backslash in front, while `$` and `%` are doubled.
  std::string text = UnitFileText(Registration("/srv/a\"b\\c$HOME%n/svc"));
  EXPECT_NE(text.find("ExecStart=\"/srv/a\\\"b\\\\c$$HOME%%n/svc\"\n"), std::string::npos) << text;
  // A line break would end ExecStart and begin a setting of its own, so such a path is refused
  // instead of escaped.
  EXPECT_THROW(UnitFileText(Registration("/srv/x\nExecStartPre=/bin/evil")), std::runtime_error);
}

// Tests set `systemd_` and `fail_on_` first, then call Manager() and compare `calls_` and the unit
// file with what they expect.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-install-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    systemd_.unit_dir = dir_.string();
    systemd_.running = true;
    // Joins the arguments with spaces, as in "enable orlenbridge.service". The call is recorded
    // before it may fail, so a failed call appears in `calls_` too.
    systemd_.systemctl = [this](const std::vector<std::string>& args) {
      std::string call;
      for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
      calls_.push_back(call);
      if (call == fail_on_) throw ServiceError(1, "Failed to enable unit: Access denied");
      return std::string();
    };
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Unit() const { return dir_ / "orlenbridge.service"; }
  // The service manager as the test has set systemd up now.
  ServiceManager& Manager() {
    // Built anew each time, so a change to `systemd_` must come before this call. The previous
    // manager is destroyed here, and references to it end with it.
    manager_ = SystemdServiceManager(systemd_);
    return *manager_;
  }

  fs::path dir_;
  SystemdAccess systemd_;
  std::unique_ptr<ServiceManager> manager_;
  std::vector<std::string> calls_;
  // The whole joined call that shall fail, not just its first word.
  std::string fail_on_;
};

TEST_F(InstallTest, InstallWritesEnablesAndUninstallRemoves) {
  Manager().Install(Registration());
  EXPECT_EQ(ReadFile(Unit()), UnitFileText(Registration()));
  // The reload comes first, so that systemd knows the new unit file when it is enabled.
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable orlenbridge.service"}));

  // Leaves only the calls of the uninstall for the next comparison.
  calls_.clear();
  Manager().Uninstall(Registration());
  EXPECT_FALSE(fs::exists(Unit()));
  // The reverse order: the unit is disabled first, and the reload at the end makes systemd drop
  // it.
  EXPECT_EQ(calls_, (std::vector<std::string>{"disable orlenbridge.service", "daemon-reload"}));
}

TEST_F(InstallTest, FailedEnableUndoesTheInstall) {
  fail_on_ = "enable orlenbridge.service";
  // Caught by hand because the text matters: the caller gets the error of the failed enable, not
  // one from the undoing.
  try {
    Manager().Install(Registration());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to enable unit: Access denied");
  }
  EXPECT_FALSE(fs::exists(Unit()));
  // The second reload belongs to the undoing, after which the unit file is gone.
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable orlenbridge.service",
                                              "daemon-reload"}));
}

TEST_F(InstallTest, InstalledTwiceOrNotInstalledIsAnError) {
  // Any file of the unit's name counts as installed, whatever it contains, and must survive the
  // refused install.
  std::ofstream(Unit()) << "mine";
  EXPECT_THROW(Manager().Install(Registration()), std::runtime_error);
  EXPECT_EQ(ReadFile(Unit()), "mine");
  fs::remove(Unit());
  EXPECT_THROW(Manager().Uninstall(Registration()), std::runtime_error);
  // Both refusals come before the first systemctl call.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InstallTest, WithoutSystemdOnlyTheUnitIsWritten) {
  // Set before Manager(), which passes it on to the new manager.
  systemd_.running = false;
  Manager().Install(Registration());
  EXPECT_TRUE(fs::exists(Unit()));
  Manager().Uninstall(Registration());
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InstallTest, OutcomeMessagesAndExitStatus) {
  // Empty handlers will do, since install and uninstall return without calling one.
  ServiceHandlers no_handlers;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ServiceHostMain({"/INSTALL"}, Registration(), no_handlers, Manager()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Service installed successfully\n");

  ::testing::internal::CaptureStderr();
  // The unit from the first install is still there. "-silent" drops only the success message, so
  // the error is printed all the same.
  EXPECT_EQ(ServiceHostMain({"-install", "-silent"}, Registration(), no_handlers, Manager()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Service \"Orlenbridge\" failed to install with error: \"The specified service "
            "already exists.\"\n");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ServiceHostMain({"-uninstall", "-silent"}, Registration(), no_handlers, Manager()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceHostMain({"-uninstall"}, Registration(), no_handlers, Manager()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Service \"Orlenbridge\" failed to uninstall with error: \"The specified service does "
            "not exist as an installed service.\"\n");
}

// The real runner, against a scripted systemctl at the path it is given.
TEST_F(InstallTest, SystemctlRunnerPassesArgumentsAndReportsItsOutput) {
  fs::path script = dir_ / "systemctl";
  // Appends its arguments to `calls` beside itself and fails on "enable" alone, with a message on
  // standard error. The stream is a temporary and closes at the end of the statement; Linux
  // refuses to execute a file still open for writing.
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                           "[ \"$1\" = enable ] && { echo 'Failed to enable: no such unit' >&2; "
                           "exit 1; }\n"
                           "exit 0\n";
  // A file made by a stream has no execute permission.
  fs::permissions(script, fs::perms::owner_all);
  auto runner = SystemctlAt(script.string());
  EXPECT_NO_THROW(runner({"daemon-reload"}));
  try {
    runner({"enable", "orlenbridge.service"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The line end that echo adds is not part of the error text.
    EXPECT_STREQ(e.what(), "Failed to enable: no such unit");
  }
  EXPECT_EQ(ReadFile(dir_ / "calls"), "daemon-reload\nenable orlenbridge.service\n");
}

}  // namespace
}  // namespace orlen
