#include "platform/service_host.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/system_log.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

// How long the service expects a start or a stop to take, and how often the
// check point counts up meanwhile to show that the handler is still at work.
constexpr DWORD kWaitHintMs = 5000;
constexpr auto kCheckPointInterval = std::chrono::milliseconds(1000);

// The service's status as the service control manager sees it. While a start
// or a stop is pending a ticker counts the check point up, so that a long stop
// (workers finishing their session) never looks hung.
class StatusReporter {
 public:
  explicit StatusReporter(SERVICE_STATUS_HANDLE handle) : handle_(handle) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    ticker_ = std::thread([this] { Tick(); });
  }
  ~StatusReporter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    ticker_.join();
  }

  void Report(DWORD state, DWORD service_exit_code = 0) {
    std::lock_guard lock(mutex_);
    status_.dwCurrentState = state;
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status_.dwCheckPoint = pending ? 1 : 0;
    status_.dwWaitHint = pending ? kWaitHintMs : 0;
    status_.dwWin32ExitCode = service_exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status_.dwServiceSpecificExitCode = service_exit_code;
    SetServiceStatus(handle_, &status_);
  }

  DWORD State() {
    std::lock_guard lock(mutex_);
    return status_.dwCurrentState;
  }

 private:
  void Tick() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kCheckPointInterval, [this] { return done_; })) {
      if (status_.dwCurrentState == SERVICE_START_PENDING ||
          status_.dwCurrentState == SERVICE_STOP_PENDING) {
        ++status_.dwCheckPoint;
        SetServiceStatus(handle_, &status_);
      }
    }
  }

  SERVICE_STATUS_HANDLE handle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  SERVICE_STATUS status_{};
  bool done_ = false;
  std::thread ticker_;
};

// One service per process: what ServiceMain and the control handler share.
struct Host {
  const ServiceHandlers* handlers = nullptr;
  StatusReporter* reporter = nullptr;  // while ServiceMain runs
  HANDLE stop_requested = nullptr;
  int exit_status = 1;
};
Host host;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Accepted only while running; the control thread does the stop.
      if (host.reporter != nullptr && host.reporter->State() == SERVICE_RUNNING) {
        host.reporter->Report(SERVICE_STOP_PENDING);
        SetEvent(host.stop_requested);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's control thread: start, wait for the stop control, stop.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", &OnControl, nullptr);
  if (handle == nullptr) {
    SystemLogError(SystemErrorText(GetLastError()));
    return;
  }
  StatusReporter reporter(handle);
  host.reporter = &reporter;
  reporter.Report(SERVICE_START_PENDING);
  bool started = true;
  if (!CallServiceHandler("start", host.handlers->start, started) || !started) {
    reporter.Report(SERVICE_STOPPED, 1);
    host.reporter = nullptr;
    return;
  }
  reporter.Report(SERVICE_RUNNING);
  for (;;) {
    WaitForSingleObject(host.stop_requested, INFINITE);
    bool stopped = true;
    if (CallServiceHandler("stop", host.handlers->stop, stopped)) break;
    reporter.Report(SERVICE_RUNNING);
  }
  host.exit_status = 0;
  reporter.Report(SERVICE_STOPPED);
  host.reporter = nullptr;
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

// The program is built for the Windows subsystem, so that the outcome of
// "-install" run by the settings tool shows in a message box rather than in
// a console window that closes at once. The check's report goes where the
// output is redirected, or else to the console the program was started from.
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
    return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  SetConsoleOutputCP(CP_UTF8);  // the report is UTF-8
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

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
  bool install = command.action == HostAction::kInstall;
  try {
    if (install) {
      manager.Install(service);
    } else {
      manager.Uninstall(service);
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
