#include "platform/service_host.h"

#include <cstdio>
#include <stdexcept>

#include "platform/service_status.h"
#include "platform/system_log.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

// One service per process: what ServiceMain and the control handler share.
// The handler runs on the dispatcher's thread, ServiceMain on one of its own.
struct Host {
  const ServiceHandlers* handlers = nullptr;
  StopControl stop_control;
  HANDLE stop_requested = nullptr;
  int exit_status = 1;
};
Host host;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    // At system shutdown the service ends as at a stop, in order, its last
    // line written: a stop takes a fraction of a second unless a session is
    // in a database statement or a request, and Windows gives services some
    // seconds (WaitToKillServiceTimeout) before it ends their processes.
    case SERVICE_CONTROL_SHUTDOWN:
      // Taken only while running; the control thread does the stop.
      if (host.stop_control.Stop()) SetEvent(host.stop_requested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The status as the service control manager takes it.
StatusReporter::Send SendTo(SERVICE_STATUS_HANDLE handle) {
  return [handle](const ReportedStatus& s) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(s.state);
    status.dwControlsAccepted = s.accepts_stop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwCheckPoint = s.check_point;
    status.dwWaitHint = s.wait_hint_ms;
    status.dwWin32ExitCode = s.service_exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = s.service_exit_code;
    SetServiceStatus(handle, &status);
  };
}

// The service's control thread: start, wait for the stop control, stop.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", &OnControl, nullptr);
  if (handle == nullptr) {
    SystemLogError(SystemErrorText(GetLastError()));
    return;
  }
  StatusReporter reporter(SendTo(handle));
  const StopControl::Serving serving(host.stop_control, reporter);
  reporter.Report(kServiceStartPending);
  bool started = true;
  SystemEvent failure = kEventServiceFailed;
  if (!CallServiceHandler("start", host.handlers->start, started, &failure)) {
    reporter.Report(kServiceStopped, failure);
    return;
  }
  if (!started) {
    reporter.Report(kServiceStopped, ReportRefusal(*host.handlers));
    return;
  }
  reporter.Report(kServiceRunning);
  for (;;) {
    WaitForSingleObject(host.stop_requested, INFINITE);
    bool stopped = true;
    if (CallServiceHandler("stop", host.handlers->stop, stopped)) break;
    reporter.Report(kServiceRunning);
  }
  host.exit_status = 0;
  reporter.Report(kServiceStopped);
}

// Standard output or error when it leads somewhere (a console, a file, a
// pipe); a message box otherwise, as for a program started from the desktop.
void ShowOutcome(const std::string& text, bool failed) {
  HANDLE out = GetStdHandle(failed ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    std::fprintf(failed ? stderr : stdout, "%s\n", text.c_str());
    std::fflush(failed ? stderr : stdout);
    return;
  }
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), L"Orlenbridge",
              MB_OK | MB_SETFOREGROUND | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

// The program is built for the Windows subsystem, so that the outcome of
// "-install" run by the settings tool shows in a message box rather than in
// a console window that closes at once. The reports of the check and the
// status go where the output is redirected, or else to the console the
// program was started from.
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
    return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  SetConsoleOutputCP(CP_UTF8);  // the report is UTF-8
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

int RunService(const ServiceHandlers& handlers) {
  host.handlers = &handlers;
  host.stop_requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // An own-process service: the name in the table is not looked at.
  wchar_t no_name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{no_name, &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    SystemLogError(SystemErrorText(GetLastError()));
    return 1;
  }
  return host.exit_status;
}

int ServiceHostMain(const std::vector<std::string>& args, const ServiceRegistration& service,
                    const ServiceHandlers& handlers, ServiceManager& manager) {
  HostCommand command = ParseHostCommand(args);
  if (command.action == HostAction::kRun) return RunService(handlers);
  if (command.action == HostAction::kCheck) {
    UseParentConsole();
    return handlers.check ? handlers.check(command.json) : 1;
  }
  if (command.action == HostAction::kStatus) {
    UseParentConsole();
    return handlers.status ? handlers.status(command.json, command.values) : 3;
  }
  bool install = command.action == HostAction::kInstall;
  try {
    if (install) {
      manager.Install(service);
      InstallEventSource(service, manager);
    } else {
      manager.Uninstall(service);
      RemoveEventSourceOf(service);
    }
  } catch (const std::exception& e) {
    ShowOutcome("Service \"" + service.name + "\" failed to " +
                    (install ? "install" : "uninstall") + " with error: \"" + e.what() + "\"",
                true);
    return 1;
  }
  if (!command.silent)
    ShowOutcome(install ? "Service installed successfully" : "Service uninstalled successfully",
                false);
  return 0;
}

}  // namespace orlen
