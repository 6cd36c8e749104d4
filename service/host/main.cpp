// orlenbridge_svc: the exchange service. "-install" / "-uninstall" register it
// with the system's service manager (systemd; on Windows the service control
// manager, depending on the Firebird server's service) and "-silent" hides the
// success message; "-check" ("-check -json") says what it would do, with
// nothing written; "-status" ("-status -json", thresholds "-name=value") says
// how the service running from its folder is, for people and monitoring;
// "-allow-removals" lets the removals that the import holds back through
// once; "-history <personnel number or key>" prints the changes to that
// person or key;
// without a switch it runs as the service, on Linux in the
// foreground until SIGTERM or SIGINT; one copy per program folder.
#include <cctype>
#include <clocale>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/instance_lock.h"
#include "platform/program_folder.h"
#include "platform/service_host.h"
#include "platform/system_log.h"
#include "service/check/check.h"
#include "service/export/export_thread.h"
#include "service/host/registration.h"
#include "service/host/service.h"
#include "service/import/allowance.h"
#include "service/import/history.h"
#include "service/import/import_thread.h"
#include "service/status/status_command.h"

namespace {

// The workers plug in here: each factory creates its worker from the settings
// the start handler read and the receiver of its state (the worker's
// constructor takes them; the host calls Start).
orlen::WorkerFactory ImportWorkerFactory() {
  return [](const orlen::WorkerSettings& settings,
            orlen::StateReport report) -> std::unique_ptr<orlen::Worker> {
    return std::make_unique<orlen::TExImportThread>(settings, orlen::SystemClock(),
                                                    std::move(report));
  };
}
orlen::WorkerFactory ExportWorkerFactory() {
  return [](const orlen::WorkerSettings& settings,
            orlen::StateReport report) -> std::unique_ptr<orlen::Worker> {
    return std::make_unique<orlen::TExExportThread>(settings, orlen::SystemClock(),
                                                    std::move(report));
  };
}

// The switch `word` after "-" or "/", in any letter case.
bool IsSwitch(const std::string& arg, const char* word) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  std::string name = arg.substr(1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == word;
}

// "-allow-removals" and "-history": commands about the files of the service
// running from this folder, run before anything else (no instance lock).
std::optional<int> OperatorCommand(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const bool allow = IsSwitch(args[i], "allow-removals");
    const bool history = IsSwitch(args[i], "history");
    if (allow || history) orlen::UseParentConsole();
    if (allow) return orlen::AllowRemovalsCommand(orlen::ProgramFolder());
    if (history) {
      if (i + 1 >= args.size()) {
        std::cerr << "Usage: orlenbridge_svc -history <personnel number or key>\n";
        return 2;
      }
      return orlen::HistoryCommand(orlen::ProgramFolder(), args[i + 1]);
    }
  }
  return std::nullopt;
}

orlen::StartRefusal Refused(orlen::SystemEvent event, std::string text) {
  return orlen::StartRefusal{event, std::move(text)};
}

}  // namespace

int main(int argc, char** argv) {
  // The journal's time stamps follow the regional date and time formats.
  std::setlocale(LC_TIME, "");
  orlen::ReturnLargeBlocksAtOnce();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> status = OperatorCommand(args)) return *status;

  // One running copy per program folder, taken before any file of the folder
  // is opened: two copies would import the same users twice and write one
  // journal. A second copy says which process runs and ends, touching nothing.
  std::optional<orlen::InstanceLock> instance;
  std::optional<orlen::StartRefusal> already_running;
  if (orlen::ParseHostCommand(args).action == orlen::HostAction::kRun) {
    const std::string folder = orlen::ProgramFolder();
    try {
      instance.emplace(folder + orlen::kInstanceLockFile);
    } catch (const orlen::InstanceLockHeld& e) {
      // Refused as a start, so that the service manager learns why.
      already_running =
          Refused(orlen::kEventAlreadyRunning, "Service is already running from " + folder +
                                                   " (pid " + std::to_string(e.pid()) + ")");
    } catch (const std::exception& e) {
      orlen::SystemLogError(std::string("Service failed on start: ") + e.what());
      return 1;
    }
  }

  orlen::TOrlenbridge service(orlen::ProgramFolder(), ImportWorkerFactory(), ExportWorkerFactory());
  orlen::ServiceRegistration registration = orlen::OrlenbridgeRegistration(orlen::ProgramPath());
  orlen::ServiceHandlers handlers{
      .start =
          [&service, &already_running](bool& started) {
            if (already_running)
              started = false;
            else
              service.ServiceStart(started);
          },
      .stop = [&service](bool& stopped) { service.ServiceStop(stopped); },
      .refusal =
          [&service, &already_running] {
            return already_running ? *already_running : service.Refusal();
          },
      .check = [](bool json) { return orlen::CheckCommand(orlen::ProgramFolder(), json); },
      .status =
          [](bool json, const std::vector<std::string>& values) {
            return orlen::StatusCommand(orlen::ProgramFolder(), json, values);
          },
  };
  return orlen::ServiceHostMain(args, registration, handlers, *orlen::SystemServiceManager());
}
