#include "platform/service_host.h"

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

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ServiceRegistration Registration(std::string program_path = "/opt/orlen bridge/orlenbridge_svc") {
  return {.name = "Orlenbridge",
          .description = "ЗУР Контроль доступа - служба обмена (пользователи,события)",
          .depends_on = "firebird3.0.service",
          .program_path = std::move(program_path)};
}

TEST(UnitFileText, Unit) {
  EXPECT_EQ(UnitFileName(Registration()), "orlenbridge.service");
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
  std::string text = UnitFileText(Registration("/srv/a\"b\\c$HOME%n/svc"));
  EXPECT_NE(text.find("ExecStart=\"/srv/a\\\"b\\\\c$$HOME%%n/svc\"\n"), std::string::npos) << text;
  EXPECT_THROW(UnitFileText(Registration("/srv/x\nExecStartPre=/bin/evil")), std::runtime_error);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-install-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    manager_.unit_dir = dir_.string();
    manager_.systemd_running = true;
    manager_.systemctl = [this](const std::vector<std::string>& args) {
      std::string call;
      for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
      calls_.push_back(call);
      if (call == fail_on_) throw std::runtime_error("Failed to enable unit: Access denied");
    };
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Unit() const { return dir_ / "orlenbridge.service"; }

  fs::path dir_;
  ServiceManager manager_;
  std::vector<std::string> calls_;
  std::string fail_on_;
};

TEST_F(InstallTest, InstallWritesEnablesAndUninstallRemoves) {
  InstallService(Registration(), manager_);
  EXPECT_EQ(ReadFile(Unit()), UnitFileText(Registration()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable orlenbridge.service"}));

  calls_.clear();
  UninstallService(Registration(), manager_);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"disable orlenbridge.service", "daemon-reload"}));
}

TEST_F(InstallTest, FailedEnableUndoesTheInstall) {
  fail_on_ = "enable orlenbridge.service";
  try {
    InstallService(Registration(), manager_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to enable unit: Access denied");
  }
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable orlenbridge.service",
                                              "daemon-reload"}));
}

TEST_F(InstallTest, InstalledTwiceOrNotInstalledIsAnError) {
  std::ofstream(Unit()) << "mine";
  EXPECT_THROW(InstallService(Registration(), manager_), std::runtime_error);
  EXPECT_EQ(ReadFile(Unit()), "mine");
  fs::remove(Unit());
  EXPECT_THROW(UninstallService(Registration(), manager_), std::runtime_error);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InstallTest, WithoutSystemdOnlyTheUnitIsWritten) {
  manager_.systemd_running = false;
  InstallService(Registration(), manager_);
  EXPECT_TRUE(fs::exists(Unit()));
  UninstallService(Registration(), manager_);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InstallTest, OutcomeMessagesAndExitStatus) {
  ServiceHandlers no_handlers;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ServiceHostMain({"/INSTALL"}, Registration(), no_handlers, manager_), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Service installed successfully\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceHostMain({"-install", "-silent"}, Registration(), no_handlers, manager_), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Service \"Orlenbridge\" failed to install with error: \"The specified service "
            "already exists.\"\n");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ServiceHostMain({"-uninstall", "-silent"}, Registration(), no_handlers, manager_), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceHostMain({"-uninstall"}, Registration(), no_handlers, manager_), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Service \"Orlenbridge\" failed to uninstall with error: \"The specified service does "
            "not exist as an installed service.\"\n");
}

// The real runner, against a scripted systemctl found first on PATH.
TEST_F(InstallTest, SystemctlRunnerPassesArgumentsAndReportsItsOutput) {
  fs::path script = dir_ / "systemctl";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                           "[ \"$1\" = enable ] && { echo 'Failed to enable: no such unit' >&2; "
                           "exit 1; }\n"
                           "exit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir_.string() + ":" + old_path).c_str(), 1);
  auto runner = SystemServiceManager().systemctl;
  EXPECT_NO_THROW(runner({"daemon-reload"}));
  try {
    runner({"enable", "orlenbridge.service"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to enable: no such unit");
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(ReadFile(dir_ / "calls"), "daemon-reload\nenable orlenbridge.service\n");
}

}  // namespace
}  // namespace orlen
