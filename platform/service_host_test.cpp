#include "platform/service_host.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(ParseHostCommand, Switches) {
  struct Case {
    std::vector<std::string> args;
    HostAction action;
    bool silent;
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
  };
  for (const auto& c : cases) {
    HostCommand command = ParseHostCommand(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(command.action, c.action) << name;
    EXPECT_EQ(command.silent, c.silent) << name;
  }
}

}  // namespace
}  // namespace orlen
