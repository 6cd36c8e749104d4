/*
 * Reads the command line into a HostCommand in one pass, and calls start and stop handlers so that
 * an exception ends as a log entry and a false result.
 */
#include "platform/service_host.h"

#include "platform/system_log.h"

namespace orlen {

HostCommand ParseHostCommand(const std::vector<std::string>& args) {
  HostCommand command;
  for (const auto& arg : args) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    // Tested before lowering the case, so values keep their letters and "-install=x" selects no
    // action.
    if (arg.find('=') != std::string::npos) {
      command.values.push_back(arg);
      continue;
    }
    std::string word = arg.substr(1);
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "install") command.action = HostAction::kInstall;
    if (word == "uninstall") command.action = HostAction::kUninstall;
    if (word == "check") command.action = HostAction::kCheck;
    if (word == "status") command.action = HostAction::kStatus;
    if (word == "silent") command.silent = true;
    if (word == "json") command.json = true;
  }
  return command;
}

// False means only that the handler threw; a refusal without an exception returns true and shows
// in `flag`.
bool CallServiceHandler(const char* what, const std::function<void(bool&)>& handler, bool& flag) {
  try {
    handler(flag);
    return true;
  } catch (const std::exception& e) {
    SystemLogError(std::string("Service failed on ") + what + ": " + e.what());
  } catch (...) {
    SystemLogError(std::string("Service failed on ") + what + ": unknown error");
  }
  return false;
}

}  // namespace orlen
