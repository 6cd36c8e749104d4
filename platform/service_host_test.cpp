#include "platform/service_host.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(ParseHostCommand, Switches) {
  struct Case {
    std::vector<std::string> args;
    HostAction action;
    bool silent;
    bool json = false;
  } cases[] = {
      {{}, HostAction::kRun, false},
      {{"-install"}, HostAction::kInstall, false},
      {{"/INSTALL"}, HostAction::kInstall, false},
      {{"-Install", "/silent"}, HostAction::kInstall, true},
      {{"/SILENT", "-UnInstall"}, HostAction::kUninstall, true},
      {{"install"}, HostAction::kRun, false},
      {{"-installer"}, HostAction::kRun, false},
      {{"-", "/"}, HostAction::kRun, false},
      {{"-silent"}, HostAction::kRun, true},
      {{"-check"}, HostAction::kCheck, false},
      {{"/CHECK", "-json"}, HostAction::kCheck, false, true},
      {{"-json", "-Check"}, HostAction::kCheck, false, true},
      {{"-json"}, HostAction::kRun, false, true},
      {{"check", "json"}, HostAction::kRun, false},
  };
  for (const auto& c : cases) {
    HostCommand command = ParseHostCommand(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(command.action, c.action) << name;
    EXPECT_EQ(command.silent, c.silent) << name;
    EXPECT_EQ(command.json, c.json) << name;
  }
}

}  // namespace
}  // namespace orlen
