#include "platform/service_manager.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

ServiceError ErrorOf(DWORD code) {
  return ServiceError(static_cast<int>(code), SystemErrorText(code));
}

ServiceError LastServiceError() {
  return ErrorOf(GetLastError());
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

void WriteDescription(const std::wstring& name, const std::wstring& description) {
  std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) throw ErrorOf(static_cast<DWORD>(rc));
  rc = RegSetValueExW(key, L"Description", 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(description.c_str()),
                      static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw ErrorOf(static_cast<DWORD>(rc));
}

// As the Linux unit has it (Restart=on-failure, RestartSec=5): the service
// manager starts the service again 5 s after its process ended without
// reporting itself stopped (a crash, a kill), every time. A refused start
// reports STOPPED with its exit code, which is no crash: with the failure
// actions flag at its default (off) it is not restarted.
void SetRestartAfterCrash(SC_HANDLE service) {
  SC_ACTION restart{SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 24 * 60 * 60;  // seconds; one action, repeated for every failure
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions))
    throw LastServiceError();
}

ServiceStatus StatusOf(const SERVICE_STATUS& s) {
  return ServiceStatus{static_cast<int>(s.dwCurrentState), s.dwCheckPoint, s.dwWaitHint};
}

// The service control manager of this machine, asked afresh for every call.
class ScmServiceManager : public ServiceManager {
 public:
  ServiceStatus Query(const std::string& service) override {
    Opened s(service, SERVICE_START | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(s.service.get(), &status)) throw LastServiceError();
    return StatusOf(status);
  }

  void Start(const std::string& service) override {
    Opened s(service, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!StartServiceW(s.service.get(), 0, nullptr)) throw LastServiceError();
  }

  ServiceStatus Stop(const std::string& service) override {
    Opened s(service, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!ControlService(s.service.get(), SERVICE_CONTROL_STOP, &status)) throw LastServiceError();
    return StatusOf(status);
  }

  void Install(const ServiceRegistration& service) override {
    ScHandle manager(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) throw LastServiceError();
    std::wstring name = Utf8ToWide(service.name);
    std::wstring image = L"\"" + Utf8ToWide(service.program_path) + L"\"";
    // A list of names, each ended by a NUL, the list by one more.
    std::wstring dependencies = Utf8ToWide(service.depends_on);
    if (!dependencies.empty()) dependencies += L'\0';
    ScHandle created(CreateServiceW(
        manager.get(), name.c_str(), name.c_str(), DELETE | SERVICE_CHANGE_CONFIG,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
        nullptr, dependencies.empty() ? nullptr : dependencies.c_str(), nullptr, nullptr));
    if (!created) throw LastServiceError();
    try {
      WriteDescription(name, Utf8ToWide(service.description));
      SetRestartAfterCrash(created.get());
    } catch (...) {
      DeleteService(created.get());
      throw;
    }
  }

  void Uninstall(const ServiceRegistration& service) override {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) throw LastServiceError();
    ScHandle existing(OpenServiceW(manager.get(), Utf8ToWide(service.name).c_str(), DELETE));
    if (!existing || !DeleteService(existing.get())) throw LastServiceError();
  }

 private:
  // The manager with the right to connect, then the service with `rights`.
  struct Opened {
    Opened(const std::string& name, DWORD rights)
        : manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)),
          service(Open(name, rights)) {}
    SC_HANDLE Open(const std::string& name, DWORD rights) {
      if (manager.get() == nullptr) throw LastServiceError();
      SC_HANDLE h = OpenServiceW(manager.get(), Utf8ToWide(name).c_str(), rights);
      if (h == nullptr) throw LastServiceError();
      return h;
    }
    ScHandle manager;
    ScHandle service;
  };
};

// One argument of a command line as the C run-time splits it again.
std::wstring QuotedArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

const char kFirebirdServerService[] = "FirebirdServerDefaultInstance";

namespace {
std::wstring EventSourceKey(const ServiceRegistration& service) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Utf8ToWide(service.name);
}
}  // namespace

void RegisterEventSourceOf(const ServiceRegistration& service) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(service).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) throw ErrorOf(static_cast<DWORD>(rc));
  const std::wstring file = Utf8ToWide(service.program_path);
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  rc = RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(file.c_str()),
                      static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                        sizeof types);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw ErrorOf(static_cast<DWORD>(rc));
}

void RemoveEventSourceOf(const ServiceRegistration& service) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey(service).c_str());
}

std::unique_ptr<ServiceManager> SystemServiceManager() {
  return std::make_unique<ScmServiceManager>();
}

bool HaveAdminRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

ProgramRun RunAsAdmin(const std::string& program, const std::vector<std::string>& args) {
  std::wstring parameters;
  for (const std::string& a : args)
    parameters += (parameters.empty() ? L"" : L" ") + QuotedArgument(Utf8ToWide(a));
  const std::wstring file = Utf8ToWide(program);
  // The elevation verb; the system asks the user's consent when this process
  // is not elevated itself.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) throw LastServiceError();
  ProgramRun run;
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) run.exit_code = static_cast<int>(code);
    CloseHandle(info.hProcess);
  }
  return run;
}

void OpenLink(const std::string& url) {
  ShellExecuteW(nullptr, L"open", Utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace orlen
