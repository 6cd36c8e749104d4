#include "platform/service_manager.h"

#include "platform/service_manager_windows.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <stdexcept>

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
    std::wstring image = Utf8ToWide(ServiceCommandLine(service.program_path));
    // A list of names, each ended by a NUL, the list by one more.
    std::wstring dependencies = Utf8ToWide(service.depends_on);
    if (!dependencies.empty()) dependencies += L'\0';
    // SERVICE_START: Windows sets a restart action only through a handle with it.
    ScHandle created(CreateServiceW(
        manager.get(), name.c_str(), name.c_str(), DELETE | SERVICE_CHANGE_CONFIG | SERVICE_START,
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

std::string ServiceCommandLine(const std::string& program_path) {
  return "\"" + program_path + "\"";
}

namespace {

// The service's configuration of that kind, or an empty buffer when the
// service manager keeps none (Wine keeps no failure actions).
std::vector<BYTE> QueryConfig2(SC_HANDLE service, DWORD level) {
  DWORD size = 0;
  QueryServiceConfig2W(service, level, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!QueryServiceConfig2W(service, level, buffer.data(), size, &size)) return {};
  return buffer;
}

// The service's configuration, in a buffer of its own.
std::vector<BYTE> QueryConfig(SC_HANDLE service) {
  DWORD size = 0;
  QueryServiceConfigW(service, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), size,
                           &size))
    throw LastServiceError();
  return buffer;
}

// The service's dependencies: names, each ended by a NUL, the list by one
// more. Wine's QueryServiceConfigW leaves them out; the registry has them.
std::wstring Dependencies(const QUERY_SERVICE_CONFIGW& config, const std::wstring& name) {
  const wchar_t* names = config.lpDependencies;
  wchar_t stored[2048] = {};
  if (names == nullptr || *names == L'\0') {
    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    DWORD bytes = sizeof stored - 2 * sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                     nullptr, stored, &bytes) == ERROR_SUCCESS)
      names = stored;
  }
  std::wstring list;
  for (const wchar_t* n = names; n && *n; n += wcslen(n) + 1) list += std::wstring(n) + L'\0';
  return list + L'\0';
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t end; (end = text.find(separator, from)) != std::string::npos; from = end + 1)
    parts.push_back(text.substr(from, end - from));
  parts.push_back(text.substr(from));
  return parts;
}

DWORD Number(const std::string& text) {
  size_t used = 0;
  unsigned long value = std::stoul(text, &used);
  if (used != text.size()) throw std::invalid_argument(text);
  return static_cast<DWORD>(value);
}

}  // namespace

std::optional<ServiceImage> InstalledServiceImage(const std::string& name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) throw LastServiceError();
  std::wstring wide = Utf8ToWide(name);
  ScHandle service(OpenServiceW(manager.get(), wide.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    throw LastServiceError();
  }
  std::vector<BYTE> buffer = QueryConfig(service.get());
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  ServiceImage image;
  image.command_line = WideToUtf8(config->lpBinaryPathName ? config->lpBinaryPathName : L"");
  // Where WriteDescription puts it.
  std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + wide;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) == ERROR_SUCCESS &&
      bytes > 0) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_REG_SZ, nullptr,
                     text.data(), &bytes) == ERROR_SUCCESS)
      image.description = WideToUtf8(text.c_str());
  }
  return image;
}

void SetServiceImage(const std::string& name, const ServiceImage& image) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) throw LastServiceError();
  std::wstring wide = Utf8ToWide(name);
  ScHandle service(
      OpenServiceW(manager.get(), wide.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
  if (!service) throw LastServiceError();
  // Null and SERVICE_NO_CHANGE: everything but the program stays. The
  // dependencies are given as they are: Wine's service manager drops them at
  // every change otherwise.
  std::vector<BYTE> buffer = QueryConfig(service.get());
  std::wstring depends =
      Dependencies(*reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data()), wide);
  std::wstring command_line = Utf8ToWide(image.command_line);
  if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                            command_line.c_str(), nullptr, nullptr, depends.c_str(), nullptr,
                            nullptr, nullptr))
    throw LastServiceError();
  if (!image.description.empty()) {
    WriteDescription(wide, Utf8ToWide(image.description));
  } else {
    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + wide;
    LONG rc = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description");
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw ErrorOf(static_cast<DWORD>(rc));
  }
}

std::string ServiceSettingsText(const std::string& name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) throw LastServiceError();
  std::wstring wide = Utf8ToWide(name);
  ScHandle service(OpenServiceW(manager.get(), wide.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return {};
    throw LastServiceError();
  }
  std::vector<BYTE> buffer = QueryConfig(service.get());
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  std::string text = "start=" + std::to_string(config->dwStartType) + "\n";
  text += "error=" + std::to_string(config->dwErrorControl) + "\n";
  if (config->lpServiceStartName)
    text += "account=" + WideToUtf8(config->lpServiceStartName) + "\n";
  std::string depends;
  std::wstring list = Dependencies(*config, wide);
  for (const wchar_t* n = list.c_str(); *n; n += wcslen(n) + 1)
    depends += (depends.empty() ? "" : "/") + WideToUtf8(n);
  text += "depends=" + depends + "\n";
  std::vector<BYTE> delayed = QueryConfig2(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
  if (!delayed.empty()) {
    bool on = reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(delayed.data())->fDelayedAutostart;
    text += std::string("delayed=") + (on ? "1" : "0") + "\n";
  }
  std::vector<BYTE> failure = QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS);
  if (!failure.empty()) {
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
    text += "failure=" + std::to_string(actions->dwResetPeriod);
    for (DWORD i = 0; i < actions->cActions; ++i)
      text += "/" + std::to_string(actions->lpsaActions[i].Type) + ":" +
              std::to_string(actions->lpsaActions[i].Delay);
    text += "\n";
  }
  std::vector<BYTE> flag = QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
  if (!flag.empty()) {
    bool on = reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(flag.data())
                  ->fFailureActionsOnNonCrashFailures;
    text += std::string("failure_flag=") + (on ? "1" : "0") + "\n";
  }
  return text;
}

void ApplyServiceSettings(const std::string& name, const std::string& text) {
  DWORD start = SERVICE_NO_CHANGE, error = SERVICE_NO_CHANGE;
  std::optional<std::wstring> account, depends;
  std::optional<SERVICE_DELAYED_AUTO_START_INFO> delayed;
  std::optional<SERVICE_FAILURE_ACTIONSW> failure;
  std::vector<SC_ACTION> actions;
  std::optional<SERVICE_FAILURE_ACTIONS_FLAG> flag;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty()) continue;
    size_t equals = line.find('=');
    std::string key = line.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    try {
      if (key == "start") {
        start = Number(value);
      } else if (key == "error") {
        error = Number(value);
      } else if (key == "account") {
        account = Utf8ToWide(value);
      } else if (key == "depends") {
        depends.emplace();
        for (const std::string& n : Split(value, '/'))
          if (!n.empty()) *depends += Utf8ToWide(n) + L'\0';
        *depends += L'\0';
      } else if (key == "delayed") {
        delayed = SERVICE_DELAYED_AUTO_START_INFO{Number(value) != 0};
      } else if (key == "failure") {
        std::vector<std::string> parts = Split(value, '/');
        failure = SERVICE_FAILURE_ACTIONSW{};
        failure->dwResetPeriod = Number(parts[0]);
        for (size_t i = 1; i < parts.size(); ++i) {
          std::vector<std::string> action = Split(parts[i], ':');
          if (action.size() != 2) throw std::invalid_argument(parts[i]);
          actions.push_back(
              SC_ACTION{static_cast<SC_ACTION_TYPE>(Number(action[0])), Number(action[1])});
        }
      } else if (key == "failure_flag") {
        flag = SERVICE_FAILURE_ACTIONS_FLAG{Number(value) != 0};
      } else {
        throw std::invalid_argument(key);
      }
    } catch (const std::logic_error&) {
      throw std::runtime_error("not a service setting: " + line);
    }
  }
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) throw LastServiceError();
  // Restart actions need the right to start it.
  std::wstring wide = Utf8ToWide(name);
  ScHandle service(OpenServiceW(manager.get(), wide.c_str(),
                                SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START));
  if (!service) throw LastServiceError();
  if (!depends) {
    // As they are (Wine drops them at every change otherwise).
    std::vector<BYTE> buffer = QueryConfig(service.get());
    depends = Dependencies(*reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data()), wide);
  }
  if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start, error, nullptr, nullptr,
                            nullptr, depends ? depends->c_str() : nullptr,
                            account ? account->c_str() : nullptr, nullptr, nullptr))
    throw LastServiceError();
  if (delayed &&
      !ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &*delayed))
    throw LastServiceError();
  if (failure) {
    failure->cActions = static_cast<DWORD>(actions.size());
    failure->lpsaActions = actions.empty() ? nullptr : actions.data();
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &*failure))
      throw LastServiceError();
  }
  if (flag && !ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &*flag))
    throw LastServiceError();
}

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
