/*
 * Turns the command line into one action with its flags, and does the parts of hosting a service
 * that are the same on each system. The platform hosts parse first, then either install, with
 * InstallEventSource undoing a half-done installation, or run `start` and `stop` through
 * CallServiceHandler, which turns an exception into a log entry and a false result. ReportRefusal
 * follows a start that ran but cleared its flag.
 */
#include "platform/service_host.h"

#include "platform/system_log.h"

namespace orlen {

HostCommand ParseHostCommand(const std::vector<std::string>& args) {
  HostCommand command;
  for (const auto& arg : args) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    // Tested before the word is lowered, so a value keeps its dash and letter case: "-Name=Ab" is
    // stored unchanged.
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

bool CallServiceHandler(const char* what, const std::function<void(bool&)>& handler, bool& flag,
                        SystemEvent* failure) {
  SystemEvent kind = kEventServiceFailed;
  try {
    handler(flag);
    return true;
  } catch (const SystemEventError& e) {
    kind = e.event();
    SystemLogError(std::string("Service failed on ") + what + ": " + e.what(), kind);
  } catch (const std::exception& e) {
    SystemLogError(std::string("Service failed on ") + what + ": " + e.what());
  } catch (...) {
    SystemLogError(std::string("Service failed on ") + what + ": unknown error");
  }
  if (failure != nullptr) *failure = kind;
  return false;
}

void InstallEventSource(const ServiceRegistration& service, ServiceManager& manager) {
  try {
    RegisterEventSourceOf(service);
  } catch (...) {
    // A failed removal is swallowed so that the rethrow below reports the registration error.
    try {
      manager.Uninstall(service);
    } catch (...) {
    }
    throw;
  }
}

SystemEvent ReportRefusal(const ServiceHandlers& handlers) {
  StartRefusal refusal;
  if (handlers.refusal) refusal = handlers.refusal();
  if (!refusal.text.empty()) SystemLogError(refusal.text, refusal.event);
  return refusal.event;
}

}  // namespace orlen
