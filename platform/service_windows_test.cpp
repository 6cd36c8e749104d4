// The Windows service host and the settings tool's service manager against the
// real service control manager: a probe service (service_probe_windows.cpp) is
// installed from a folder with a Cyrillic name, started, stopped, uninstalled.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/program_folder.h"
#include "platform/service_manager.h"
#include "platform/service_manager_windows.h"
#include "platform/wide_text_windows.h"
#include "tests/support/files.h"
#include "tests/support/programs_windows.h"
#include "tests/support/wait.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutcome;
using testing::ReadFile;
using testing::RunProgram;
using Clock = std::chrono::steady_clock;

// Wine's ntdll exports wine_get_version and that of Windows does not. ntdll is mapped into every
// process, so GetModuleHandleW finds it without loading anything.
bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Gives each test a service name, a folder and a copy of the probe of its own. Test and probe talk
// through files in that folder: name.txt carries the name, files made by Touch steer the handlers,
// and events.txt shows which handlers ran. States are followed through manager_, and every status
// polled is kept in seen_.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name keeps the tests apart and the process id keeps parallel runs apart:
    // ShutdownIsTakenAsAStop in process 4120 installs OrlenProbeShutdownIsTakenAsAStop4120.
    name_ = std::string("OrlenProbe") + info->name() + std::to_string(GetCurrentProcessId());
    dir_ = fs::temp_directory_path() / PathOf("служба " + name_);
    // Process ids are used again, so a run that was cut short may have left a folder of this very
    // name with old events in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    probe_ = dir_ / "service_probe.exe";
    fs::copy_file(PathOf(ProgramFolder() + "service_probe.exe"), probe_);
    // The unnamed stream closes at the end of the statement, so the whole name is on disk before
    // the probe is started.
    std::ofstream(dir_ / "name.txt", std::ios::binary) << name_;
  }

  // Runs after a failed ASSERT too, so it cannot assume any state. The stop comes first because
  // Windows only marks a running service for deletion, and the image of a running process cannot
  // be deleted with the folder.
  void TearDown() override {
    try {
      if (manager_->Query(name_).state != kServiceStopped) {
        manager_->Stop(name_);
        WaitWhile(kServiceStopPending);
      }
    } catch (const ServiceError&) {
      // not installed or not running
    }
    // The outcome is ignored on purpose: a test that uninstalled the service itself, or never
    // installed it, makes this call fail.
    Probe(L"-uninstall -silent");
    fs::remove_all(dir_);
  }

  ProgramOutcome Probe(const std::wstring& args) {
    return RunProgram(probe_, args, dir_ / "output.txt");
  }

  // Replaces what the file held. Some files count by being there ("refuse"), others by their text
  // ("start-ms" with "2500").
  void Touch(const char* file, const std::string& text = "") {
    std::ofstream(dir_ / file, std::ios::binary) << text;
  }

  // One line for each handler call, in order, so "start\nstop\n" is one start and one stop. A test
  // that wants to count afresh removes the file first.
  std::string Events() { return ReadFile(dir_ / "events.txt"); }

  // Looks at the state while it is `state` (testing::WaitUntil); returns the
  // first other state and keeps every status seen.
  int WaitWhile(int state) {
    // This first look is taken without waiting, so a service already past `state` returns at once
    // and seen_ still gains a status.
    ServiceStatus s = manager_->Query(name_);
    seen_.push_back(s);
    testing::WaitUntil([&] {
      // The query is skipped once the state has changed, so the last entry of seen_ is the status
      // whose state is returned. If the wait gives up, `state` itself is returned and the caller's
      // comparison fails.
      if (s.state == state) seen_.push_back(s = manager_->Query(name_));
      return s.state != state;
    });
    return s.state;
  }

  // The status as the service control manager has it, exit codes included.
  SERVICE_STATUS RawStatus() {
    SERVICE_STATUS status{};
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, Utf8ToWide(name_).c_str(), SERVICE_QUERY_STATUS);
    // ADD_FAILURE rather than ASSERT, which needs a function returning void. The caller then gets
    // the zeroed status along with the recorded failure.
    if (service == nullptr || !QueryServiceStatus(service, &status)) ADD_FAILURE() << "no status";
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return status;
  }

  // The event source's EventMessageFile, or "(none)".
  std::wstring EventMessageFile() {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Utf8ToWide(name_);
    wchar_t text[512] = {};
    // Counted in bytes, not characters: 1024 here for 512 wide characters. RegGetValueW ends a
    // REG_SZ with a null itself, so the text can be returned as it is.
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", RRF_RT_REG_SZ, nullptr,
                     text, &bytes) != ERROR_SUCCESS)
      return L"(none)";
    return text;
  }

  std::string name_;
  fs::path dir_, probe_;
  std::unique_ptr<ServiceManager> manager_ = SystemServiceManager();
  // Grows over all WaitWhile calls of a test; a test that judges a single start clears it before
  // that start.
  std::vector<ServiceStatus> seen_;
};

// Checks the registration from outside the program, through the manager's own API and the
// registry, then the two refusals: installing what is installed and uninstalling what is gone.
TEST_F(ServiceTest, InstallRegistersTheServiceAndUninstallRemovesIt) {
  ProgramOutcome installed = Probe(L"-install");
  EXPECT_EQ(installed.exit_code, 0u) << installed.output;
  EXPECT_EQ(installed.output, "Service installed successfully");

  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE service = OpenServiceW(scm, Utf8ToWide(name_).c_str(), SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  DWORD size = 0;
  // Called with no buffer only to learn the size, which covers the strings as well: the pointers
  // in the structure point into the same buffer, so it must outlive `config`.
  QueryServiceConfigW(service, nullptr, 0, &size);
  std::vector<char> buffer(size);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, size, &size));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(WideToUtf8(config->lpDisplayName), name_);
  // The folder's name has a space in it, so without the quotes the manager could take the part
  // before the space for the program.
  EXPECT_EQ(config->lpBinaryPathName, L"\"" + probe_.wstring() + L"\"");
  // Both handles must be closed before the uninstall: the manager keeps a deleted service until
  // its last handle is closed, and the Query below would still find it.
  CloseServiceHandle(service);
  CloseServiceHandle(scm);

  // The registry holds what the service manager keeps of the service (Wine's
  // QueryServiceConfigW leaves the dependencies out).
  std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + Utf8ToWide(name_);
  wchar_t text[256] = {};
  DWORD bytes = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                         nullptr, text, &bytes),
            ERROR_SUCCESS);
  // The 29 letters, the null that ends the one entry and the null that ends the list make 31
  // characters, or 62 bytes. The length is given because a plain literal would be cut at its first
  // null.
  EXPECT_EQ(std::wstring(text, bytes / sizeof(wchar_t)),
            std::wstring(L"FirebirdServerDefaultInstance\0\0", 31));
  // The call before set this to the 62 bytes it returned. Left so, it would make the buffer look
  // too small for the description, which takes 120.
  bytes = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_REG_SZ, nullptr,
                         text, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(WideToUtf8(text), "ЗУР Контроль доступа - служба обмена (пользователи,события)");
  // Event Viewer finds the events' texts in the program.
  EXPECT_EQ(EventMessageFile(), probe_.wstring());

  // The switches are also taken with a slash and in capitals. Silence covers only the success
  // line: a failure is still printed.
  ProgramOutcome again = Probe(L"/INSTALL /SILENT");
  EXPECT_EQ(again.exit_code, 1u);
  EXPECT_TRUE(
      again.output.starts_with("Service \"" + name_ + "\" failed to install with error: \""))
      << again.output;

  ProgramOutcome uninstalled = Probe(L"-uninstall -silent");
  EXPECT_EQ(uninstalled.exit_code, 0u) << uninstalled.output;
  EXPECT_EQ(uninstalled.output, "");
  EXPECT_EQ(EventMessageFile(), L"(none)");
  try {
    manager_->Query(name_);
    ADD_FAILURE() << "the service is still there";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code(), kServiceDoesNotExist) << e.what();
  }
  ProgramOutcome missing = Probe(L"-uninstall");
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_TRUE(
      missing.output.starts_with("Service \"" + name_ + "\" failed to uninstall with error: \""))
      << missing.output;
}

TEST_F(ServiceTest, StartCountsCheckPointsThenRunsUntilStopped) {
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  EXPECT_EQ(manager_->Query(name_).state, kServiceStopped);
  // With a reporter ticking once a second, a start of 2500 ms shows check point 1 at once, 2 after
  // one second and 3 after two. Asking for 2 leaves room for a slow poll.
  Touch("start-ms", "2500");
  manager_->Start(name_);
  EXPECT_EQ(WaitWhile(kServiceStartPending), kServiceRunning);
  uint32_t highest_check_point = 0;
  for (const ServiceStatus& s : seen_) {
    if (s.state != kServiceStartPending) continue;
    EXPECT_EQ(s.wait_hint_ms, 5000u);
    highest_check_point = std::max(highest_check_point, s.check_point);
  }
  EXPECT_GE(highest_check_point, 2u) << "the check point counts up while the start runs";
  EXPECT_EQ(Events(), "start\n");

  ServiceStatus stopping = manager_->Stop(name_);
  // A quick stop may be over before the manager answers, so both states are right here.
  EXPECT_TRUE(stopping.state == kServiceStopPending || stopping.state == kServiceStopped);
  EXPECT_EQ(WaitWhile(kServiceStopPending), kServiceStopped);
  EXPECT_EQ(Events(), "start\nstop\n");
  try {
    manager_->Stop(name_);
    ADD_FAILURE() << "a stopped service stopped again";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code(), kServiceNotActive) << e.what();
  }
}

// Each kind of failed start ends with a service-specific exit code of its own
// (the probe refuses as a missing setting would).
TEST_F(ServiceTest, RefusedOrFailedStartEndsStoppedWithoutRunning) {
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  struct Case {
    const char* file;
    // The codes are values of SystemEvent: 2 is kEventSettings, 1 kEventServiceFailed and 5
    // kEventJournal.
    DWORD code;
  } cases[] = {{"refuse", 2}, {"fail-start", 1}, {"fail-journal", 5}};
  for (const Case& c : cases) {
    // Each case starts without the events and statuses of the one before, or the single "start"
    // line and the check for a running state would judge old data.
    fs::remove(dir_ / "events.txt");
    Touch(c.file);
    seen_.clear();
    manager_->Start(name_);
    EXPECT_EQ(WaitWhile(kServiceStartPending), kServiceStopped) << c.file;
    for (const ServiceStatus& s : seen_) EXPECT_NE(s.state, kServiceRunning) << c.file;
    EXPECT_EQ(Events(), "start\n") << c.file;
    const SERVICE_STATUS status = RawStatus();
    // The manager's rule: the service-specific code counts only when the general exit code is
    // ERROR_SERVICE_SPECIFIC_ERROR.
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR)) << c.file;
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.code) << c.file;
    // Otherwise the next start would find two reasons to fail, and its code could be that of the
    // wrong one.
    fs::remove(dir_ / c.file);
  }
}

// The service accepts the system's shutdown and ends as at a stop. Neither
// Windows nor Wine (8) lets a program send that control, and Wine's own
// shutdown sends none: where the control cannot be sent, only its acceptance
// is checked.
TEST_F(ServiceTest, ShutdownIsTakenAsAStop) {
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  manager_->Start(name_);
  ASSERT_EQ(WaitWhile(kServiceStartPending), kServiceRunning);
  const SERVICE_STATUS running = RawStatus();
  EXPECT_EQ(running.dwControlsAccepted,
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(scm, Utf8ToWide(name_).c_str(), SERVICE_STOP);
  SERVICE_STATUS status{};
  const bool sent = ControlService(service, SERVICE_CONTROL_SHUTDOWN, &status) != 0;
  // Read before the handles are closed, since those calls may change the last error.
  const DWORD error = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  if (!sent) GTEST_SKIP() << "the shutdown control cannot be sent here (" << error << ")";
  EXPECT_EQ(WaitWhile(kServiceRunning), kServiceStopPending);
  EXPECT_EQ(WaitWhile(kServiceStopPending), kServiceStopped);
  EXPECT_EQ(Events(), "start\nstop\n");
  EXPECT_EQ(RawStatus().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
}

// The texts Event Viewer shows: the service program's message table has one
// for each event id, the message as its insertion string.
TEST(ServiceMessages, TheProgramHoldsATextForEveryEvent) {
  const char* bin = std::getenv("ORLEN_BIN");
  ASSERT_NE(bin, nullptr);
  const std::wstring program = Utf8ToWide(std::string(bin) + "/orlenbridge_svc.exe");
  // Mapped as data: no code of the program runs and its imports are not loaded, yet FindResourceW
  // and FormatMessageW can read its resources.
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11)), nullptr)
      << "no message table (resource type 11)";
  // The ids are the values of SystemEvent, so a new kind of event needs a row here as well as a
  // text in the message table.
  struct Case {
    DWORD id;
    const char* start;
  } cases[] = {
      {1, "The Orlenbridge service failed: "},
      {2, "The Orlenbridge service did not start: a setting in orlenbridge.ini is missing. "},
      {3, "The Orlenbridge service did not start: the Firebird client library is not in its "},
      {4, "The Orlenbridge service did not start: it cannot use the Firebird client library"},
      {5, "The Orlenbridge service could not write its journal orlenbridge.log. "},
      {6, "The Orlenbridge service did not start: another copy runs from the same folder. "},
  };
  for (const Case& c : cases) {
    wchar_t message_text[] = L"[Main][ERROR]the message";
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last argument is an array of pointer-sized values
    // instead of a va_list, one for each insertion string.
    DWORD_PTR insert[] = {reinterpret_cast<DWORD_PTR>(message_text)};
    wchar_t text[1024] = {};
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, c.id,
                       0x409, text, 1024, reinterpret_cast<va_list*>(insert));
    ASSERT_NE(length, 0u) << c.id << ": " << GetLastError();
    const std::string message = WideToUtf8(text);
    EXPECT_TRUE(message.starts_with(c.start)) << message;
    EXPECT_NE(message.find("[Main][ERROR]the message"), std::string::npos) << message;
  }
  FreeLibrary(module);
}

// A stop whose handler fails must not leave the service stop pending: it goes back to running and
// so accepts the next stop control.
TEST_F(ServiceTest, FailedStopReportsRunningAgainAndTheNextStopEndsIt) {
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  Touch("fail-stop");
  manager_->Start(name_);
  ASSERT_EQ(WaitWhile(kServiceStartPending), kServiceRunning);
  manager_->Stop(name_);
  EXPECT_EQ(WaitWhile(kServiceStopPending), kServiceRunning);
  EXPECT_EQ(Events(), "start\nstop\n");
  if (RunningUnderWine()) {
    // Wine's service manager kills a service that is still running at the
    // second stop control, and refuses the control; Windows passes it on.
    try {
      manager_->Stop(name_);
      ADD_FAILURE() << "Wine passed the second stop on";
    } catch (const ServiceError& e) {
      // 1061 is ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
      EXPECT_EQ(e.code(), 1061) << e.what();
    }
    return;
  }
  manager_->Stop(name_);
  EXPECT_EQ(WaitWhile(kServiceStopPending), kServiceStopped);
  EXPECT_EQ(Events(), "start\nstop\nstop\n");
}

// The failure actions that "-install" sets, as the Linux unit restarts the
// service: after a crash 5 s later, after a refused start not at all.
TEST_F(ServiceTest, CrashIsRestartedAfterFiveSecondsRefusedStartIsNot) {
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE service =
      OpenServiceW(scm, Utf8ToWide(name_).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  // The action array that lpsaActions points to lies in this buffer too, so `actions` is read
  // before the next query overwrites it.
  const bool kept = QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &size);
  if (RunningUnderWine()) {
    // Wine's service manager takes the failure actions and keeps nothing.
    EXPECT_FALSE(kept);
  } else {
    ASSERT_TRUE(kept) << GetLastError();
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    ASSERT_EQ(actions->cActions, 1u);
    EXPECT_EQ(actions->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(actions->lpsaActions[0].Delay, 5000u);
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &size));
    // With the flag off, the manager acts only when the process ends without reporting
    // SERVICE_STOPPED. A refused start does report it, with an error code, and so is not
    // restarted.
    EXPECT_FALSE(reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())
                     ->fFailureActionsOnNonCrashFailures);
  }

  // A crash: the process ends without reporting itself stopped.
  manager_->Start(name_);
  ASSERT_EQ(WaitWhile(kServiceStartPending), kServiceRunning);
  SERVICE_STATUS_PROCESS status{};
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<BYTE*>(&status), sizeof status, &size));
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
  ASSERT_NE(process, nullptr);
  // Taken before the process is ended, so the measured time cannot come out shorter than the
  // manager's delay.
  const auto crashed = Clock::now();
  TerminateProcess(process, 3);
  // TerminateProcess only begins the end of the process; the wait sees it through.
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  bool restarted = false;
  while (!restarted && Clock::now() < crashed + std::chrono::seconds(15)) {
    // The second "start" line is what proves a restart, as the state alone could still be the one
    // from before the crash.
    restarted = Events() == "start\nstart\n" && manager_->Query(name_).state == kServiceRunning;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto after = Clock::now() - crashed;
  if (RunningUnderWine()) {
    // Nor does it notice that the process ended (it goes on showing the
    // service running, and starts it again when asked): nothing restarts it.
    EXPECT_FALSE(restarted);
    EXPECT_EQ(Events(), "start\n");
  } else {
    EXPECT_TRUE(restarted) << Events();
    // Half a second less than the 5 s delay, as slack for the clocks.
    EXPECT_GE(after, std::chrono::milliseconds(4500));
    manager_->Stop(name_);
    EXPECT_EQ(WaitWhile(kServiceStopPending), kServiceStopped);
  }

  // A refused start is left stopped.
  fs::remove(dir_ / "events.txt");
  Touch("refuse");
  manager_->Start(name_);
  EXPECT_EQ(WaitWhile(kServiceStartPending), kServiceStopped);
  // Longer than the 5 s restart delay, so a wrong restart would show as a second "start" line.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(manager_->Query(name_).state, kServiceStopped);
  EXPECT_EQ(Events(), "start\n");
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

// What the installer does with an existing registration: its program and
// description change, the site's settings stay (as far as Wine keeps them:
// start type, account, dependencies).
TEST_F(ServiceTest, NewImageKeepsTheSitesSettings) {
  // A service that is not installed is no error for these two: they return an empty optional and
  // an empty text. SetServiceImage, below, throws for it.
  EXPECT_FALSE(InstalledServiceImage(name_));
  EXPECT_EQ(ServiceSettingsText(name_), "");
  ASSERT_EQ(Probe(L"-install -silent").exit_code, 0u);
  std::optional<ServiceImage> installed = InstalledServiceImage(name_);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->command_line, ServiceCommandLine(WideToUtf8(probe_.wstring())));
  EXPECT_EQ(installed->description, "ЗУР Контроль доступа - служба обмена (пользователи,события)");

  ApplyServiceSettings(name_, "start=3\naccount=NT AUTHORITY\\LocalService\ndepends=Tcpip\n");
  const std::string settings = ServiceSettingsText(name_);
  // error=1 was not among the applied lines: it is the SERVICE_ERROR_NORMAL of the install, so a
  // setting that is not named keeps its value.
  EXPECT_TRUE(
      settings.starts_with("start=3\nerror=1\naccount=NT AUTHORITY\\LocalService\n"
                           "depends=Tcpip\n"))
      << settings;

  const ServiceImage moved{"\"C:\\Другая папка\\orlenbridge_svc.exe\"", "Описание"};
  SetServiceImage(name_, moved);
  std::optional<ServiceImage> now = InstalledServiceImage(name_);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->command_line, moved.command_line);
  EXPECT_EQ(now->description, moved.description);
  EXPECT_EQ(ServiceSettingsText(name_), settings);
  // An empty description clears the old one rather than leaving it, and the probe's own command
  // line is put back.
  SetServiceImage(name_, ServiceImage{installed->command_line, ""});
  EXPECT_EQ(InstalledServiceImage(name_)->description, "");
  EXPECT_EQ(ServiceSettingsText(name_), settings);

  // An unknown key and a value that is not a number are both refused.
  EXPECT_THROW(ApplyServiceSettings(name_, "colour=blue\n"), std::runtime_error);
  EXPECT_THROW(ApplyServiceSettings(name_, "start=x\n"), std::runtime_error);
  try {
    SetServiceImage(name_ + "Missing", moved);
    ADD_FAILURE() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code(), kServiceDoesNotExist);
  }
}

// Without arguments the program tries to serve as a service. Started by a test and not by the
// manager, it cannot connect to it, prints the system's text and ends with code 1.
TEST_F(ServiceTest, WithoutTheServiceManagerTheProgramEnds) {
  ProgramOutcome outcome = Probe(L"");
  EXPECT_EQ(outcome.exit_code, 1u);
  // The system's text, also written to the event log.
  EXPECT_EQ(outcome.output, SystemErrorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_TRUE(Events().empty()) << "no handler ran";
}

}  // namespace
}  // namespace orlen
