/*
 * Tests ParseHostCommand alone, without handlers or a service manager: a table of argument lists
 * with the action and flags each must give, then the switches that carry values.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(ParseHostCommand, Switches) {
  // Rows that leave out `json` expect false. Among the cases, "-installer" shows that the whole
  // word must match, "-" alone is too short to be a switch, and "-check" followed by "-status"
  // gives the status because the later action wins.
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
      {{"-status"}, HostAction::kStatus, false},
      {{"/STATUS", "-JSON"}, HostAction::kStatus, false, true},
      {{"-check", "-status"}, HostAction::kStatus, false},
      {{"-status", "-warning-lag=30m"}, HostAction::kStatus, false},
  };
  for (const auto& c : cases) {
    HostCommand command = ParseHostCommand(c.args);
    // Only the first argument labels a failure, so rows that begin alike share a label.
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(command.action, c.action) << name;
    EXPECT_EQ(command.silent, c.silent) << name;
    EXPECT_EQ(command.json, c.json) << name;
  }
}

TEST(ParseHostCommand, SwitchesWithValuesAreKeptAsGiven) {
  // "critical-export=1" has no leading "-" or "/" and is dropped. The other two keep their prefix
  // and letter case, in the order given.
  const HostCommand command = ParseHostCommand(
      {"-status", "-Warning-Lag=30m", "/critical-import=2h", "critical-export=1", "-json"});
  EXPECT_EQ(command.action, HostAction::kStatus);
  EXPECT_TRUE(command.json);
  EXPECT_EQ(command.values, (std::vector<std::string>{"-Warning-Lag=30m", "/critical-import=2h"}));
}

}  // namespace
}  // namespace orlen
