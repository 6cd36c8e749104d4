#include "platform/service_manager.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

ServiceError LastServiceError() {
  DWORD code = GetLastError();
  return ServiceError(static_cast<int>(code), SystemErrorText(code));
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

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
