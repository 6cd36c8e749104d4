// orlenbridge_msi_actions.dll: the custom actions of the Windows Installer
// package (orlenbridge.wxs). A new service is registered by the same code as
// "orlenbridge_svc.exe -install" (ServiceManager::Install with the service's
// registration), so a packaged installation and one registered by hand are
// the same service; an existing one only gets the program and description
// (platform/service_manager_windows.h). Unlike the program, these actions
// show no message box of their own, which would hang a silent installation.
//
// Every action reports its failure through the installer (its log and, in
// an interactive installation, its error box) and returns the installer's
// failure code; nothing here throws across the DLL's boundary.
#include <windows.h>
// clang-format off
#include <msi.h>
#include <msiquery.h>
// clang-format on

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "platform/service_manager_windows.h"
#include "platform/wide_text_windows.h"
#include "service/host/registration.h"

namespace {

// A property's value (in a deferred action: CustomActionData), as UTF-8.
std::string Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return orlen::WideToUtf8(value);
}

// One message to the installer: kind INSTALLMESSAGE_INFO goes to the log only,
// INSTALLMESSAGE_ERROR also to the user where there is an interface,
// INSTALLMESSAGE_USER is a message box (with the MB_ flags added).
int Say(MSIHANDLE install, INSTALLMESSAGE kind, const std::string& text) {
  MSIHANDLE record = MsiCreateRecord(1);
  if (record == 0) return 0;
  std::wstring wide = orlen::Utf8ToWide(text);
  MsiRecordSetStringW(record, 0, wide.c_str());
  int answer = MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
  return answer;
}

// Runs an action's body; an exception becomes an error message and the
// installer's failure code.
template <typename Body>
UINT Run(MSIHANDLE install, const char* what, Body body) {
  try {
    body();
    return ERROR_SUCCESS;
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_ERROR, std::string(what) + ": " + e.what());
  } catch (...) {
    Say(install, INSTALLMESSAGE_ERROR, std::string(what) + ": unknown error");
  }
  return ERROR_INSTALL_FAILURE;
}

const std::string kService = orlen::OrlenbridgeRegistration("").name;

// The service's own state, or 0 when it is not installed.
int StateOrNone() {
  try {
    return orlen::SystemServiceManager()->Query(kService).state;
  } catch (const orlen::ServiceError& e) {
    if (e.code() == orlen::kServiceDoesNotExist) return 0;
    throw;
  }
}

// How long the actions wait for the service manager: for a stop (the service
// takes a fraction of a second) and for a deleted service to go (it goes when
// its last handle is closed, e.g. by the Services console).
constexpr DWORD kWaitLimitMs = 120000;
constexpr DWORD kPollMs = 100;

// Splits CustomActionData into its lines.
std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = data.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(data.substr(from, end - from));
  lines.push_back(data.substr(from));
  return lines;
}

}  // namespace

// Immediate, before anything is stopped: what the deferred actions and their
// rollbacks need to know of the service as it is now. Sets
//   ORLEN_SERVICE_WAS_RUNNING when it runs: an installation, upgrade or repair
//     stops it and starts it again at the end;
//   RegisterService's data: the program to register, then the settings of
//     the registration as it is now (ServiceSettingsText);
//   UndoStopService's data: "1" when it runs;
//   UndoRegisterService's data: "existing", its command line and description
//     (the rollback gives it these back), or "none" and the command line that
//     RegisterService gives a new one (the rollback deletes only that).
// When the service manager cannot be asked, the rollback is given nothing to
// undo.
extern "C" __declspec(dllexport) UINT __stdcall RememberServiceState(MSIHANDLE install) {
  std::string program = Property(install, L"INSTALLDIR") + "orlenbridge_svc.exe";
  MsiSetPropertyW(install, L"RegisterService", orlen::Utf8ToWide(program).c_str());
  bool running = false;
  try {
    std::string settings = orlen::ServiceSettingsText(kService);
    MsiSetPropertyW(install, L"RegisterService",
                    orlen::Utf8ToWide(program + "\n" + settings).c_str());
    int state = StateOrNone();
    running = state == orlen::kServiceRunning || state == orlen::kServiceStartPending;
    std::optional<orlen::ServiceImage> image = orlen::InstalledServiceImage(kService);
    std::string undo = image ? "existing\n" + image->command_line + "\n" + image->description
                             : "none\n" + orlen::ServiceCommandLine(program);
    MsiSetPropertyW(install, L"UndoRegisterService", orlen::Utf8ToWide(undo).c_str());
    Say(install, INSTALLMESSAGE_INFO,
        "Orlenbridge service before the installation: " +
            (image ? "registered for " + image->command_line : std::string("not registered")));
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service state: " + std::string(e.what()));
  }
  Say(install, INSTALLMESSAGE_INFO,
      std::string("Orlenbridge service running before the installation: ") +
          (running ? "yes" : "no"));
  if (running) {
    MsiSetPropertyW(install, L"ORLEN_SERVICE_WAS_RUNNING", L"1");
    MsiSetPropertyW(install, L"UndoStopService", L"1");
  }
  return ERROR_SUCCESS;
}

// Deferred, as LocalSystem, before any file is touched (and in the removal of
// an older version during an upgrade): stops the service and waits until it
// has stopped, so that its program can be replaced and its registration
// changed. A service that is not installed or not running is fine.
extern "C" __declspec(dllexport) UINT __stdcall StopService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be stopped", [&] {
    auto manager = orlen::SystemServiceManager();
    for (DWORD waited = 0;; waited += kPollMs) {
      int state = StateOrNone();
      if (state == 0 || state == orlen::kServiceStopped) return;
      if (state == orlen::kServiceRunning) {
        try {
          manager->Stop(kService);
        } catch (const orlen::ServiceError& e) {
          // Stopped meanwhile, or not taking controls yet: asked again next time.
          if (e.code() != orlen::kServiceNotActive && e.code() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            throw;
        }
      }
      if (waited >= kWaitLimitMs)
        throw std::runtime_error("still not stopped after " + std::to_string(kWaitLimitMs / 1000) +
                                 " s");
      Sleep(kPollMs);
    }
  });
}

// Rollback of StopService: starts the service again when it ran before.
extern "C" __declspec(dllexport) UINT __stdcall UndoStopService(MSIHANDLE install) {
  if (Property(install, L"CustomActionData") != "1") return ERROR_SUCCESS;
  try {
    orlen::SystemServiceManager()->Start(kService);
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_INFO,
        "Orlenbridge service not started again: " + std::string(e.what()));
  }
  return ERROR_SUCCESS;
}

// Deferred, as LocalSystem: registers the service for the program on the
// first line of the CustomActionData. A new one is registered as "-install"
// does; an existing one (an older version's, or one registered with
// "-install", from this folder or another) gets this program and description
// only and keeps its start type, delayed start, account, failure actions and
// dependencies. One that the older version's removal deleted during this
// upgrade (Wine's installer does not tell that removal it is an upgrade's, and
// packages before this one deleted it in every removal) is registered anew
// with the settings that it had (the rest of the CustomActionData). A
// service still marked for deletion (deleted while a handle to it was open,
// or while it was stopping) is waited for.
extern "C" __declspec(dllexport) UINT __stdcall RegisterService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be registered", [&] {
    std::string data = Property(install, L"CustomActionData");
    size_t end = data.find('\n');
    const orlen::ServiceRegistration service = orlen::OrlenbridgeRegistration(data.substr(0, end));
    const std::string settings = end == std::string::npos ? "" : data.substr(end + 1);
    const orlen::ServiceImage image{orlen::ServiceCommandLine(service.program_path),
                                    service.description};
    for (DWORD waited = 0;; waited += kPollMs) {
      try {
        if (orlen::InstalledServiceImage(service.name)) {
          orlen::SetServiceImage(service.name, image);
          Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service updated: " + image.command_line);
        } else {
          orlen::SystemServiceManager()->Install(service);
          Say(install, INSTALLMESSAGE_INFO,
              "Orlenbridge service registered: " + image.command_line);
          if (!settings.empty()) {
            orlen::ApplyServiceSettings(service.name, settings);
            Say(install, INSTALLMESSAGE_INFO,
                "Orlenbridge service given its earlier settings again:\n" + settings);
          }
        }
        return;
      } catch (const orlen::ServiceError& e) {
        if (e.code() != ERROR_SERVICE_MARKED_FOR_DELETE || waited >= kWaitLimitMs) throw;
      }
      Sleep(kPollMs);
    }
  });
}

// Rollback of RegisterService: undoes what this installation did and nothing
// else. A registration that existed before gets its command line and
// description back; one that this installation made is deleted; without data
// (the state could not be asked) nothing is touched.
extern "C" __declspec(dllexport) UINT __stdcall UndoRegisterService(MSIHANDLE install) {
  std::vector<std::string> data = Lines(Property(install, L"CustomActionData"));
  try {
    std::optional<orlen::ServiceImage> now = orlen::InstalledServiceImage(kService);
    if (!now) return ERROR_SUCCESS;
    if (data[0] == "existing" && data.size() == 3) {
      orlen::SetServiceImage(kService, orlen::ServiceImage{data[1], data[2]});
    } else if (data[0] == "none" && data.size() == 2 && now->command_line == data[1]) {
      orlen::SystemServiceManager()->Uninstall(orlen::OrlenbridgeRegistration(""));
    }
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service not restored: " + std::string(e.what()));
  }
  return ERROR_SUCCESS;
}

// Deferred, as LocalSystem, after RegisterService: the service's event source
// for the program whose full path is the CustomActionData, as "-install"
// writes it.
extern "C" __declspec(dllexport) UINT __stdcall RegisterEventMessages(MSIHANDLE install) {
  return Run(install, "The event source \"Orlenbridge\" could not be registered", [&] {
    orlen::RegisterEventSourceOf(
        orlen::OrlenbridgeRegistration(Property(install, L"CustomActionData")));
  });
}

// Deferred, as LocalSystem, at the removal of the package (an upgrade's removal
// of the older version too): the event source goes with the service.
extern "C" __declspec(dllexport) UINT __stdcall UnregisterEventMessages(MSIHANDLE) {
  orlen::RemoveEventSourceOf(orlen::OrlenbridgeRegistration(""));
  return ERROR_SUCCESS;
}

// Deferred, after RegisterService, only when the service ran before: asks the
// service manager to start it and does not wait. A service that the site has
// disabled meanwhile stays stopped.
extern "C" __declspec(dllexport) UINT __stdcall RestartService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be started again", [&] {
    try {
      orlen::SystemServiceManager()->Start(kService);
    } catch (const orlen::ServiceError& e) {
      if (e.code() != ERROR_SERVICE_DISABLED) throw;
      Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service disabled: not started again");
    }
  });
}

// Deferred, as LocalSystem, at the end of a removal that is no upgrade's:
// deletes the registration. An upgrade's removal of the older version keeps
// it for the newer one, with everything the site set. A service that is not
// installed is fine; one still running (or held open) goes when it stops.
extern "C" __declspec(dllexport) UINT __stdcall RemoveService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be removed", [&] {
    if (orlen::InstalledServiceImage(kService))
      orlen::SystemServiceManager()->Uninstall(orlen::OrlenbridgeRegistration(""));
  });
}

// Immediate, at the end of an interactive installation: what the site does
// next. The installer shows it as a message box; a silent one shows nothing.
extern "C" __declspec(dllexport) UINT __stdcall ShowNextSteps(MSIHANDLE install) {
  std::string folder = Property(install, L"INSTALLDIR");
  Say(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION),
      "Orlenbridge установлен в " + folder +
          "\n\n"
          "1. Скопируйте в эту папку 64-битную библиотеку fbclient.dll из установки Firebird "
          "(с firebird.msg и библиотеками C рядом с ней).\n"
          "2. Запустите настройку: меню «Пуск» > Orlenbridge Settings. Заполните параметры, "
          "сохраните "
          "их и запустите службу.\n\n"
          "Orlenbridge is installed in " +
          folder +
          "\n\n"
          "1. Copy the 64-bit fbclient.dll of the site's Firebird installation into this "
          "folder (with firebird.msg and the C run-time DLLs beside it).\n"
          "2. Start the settings tool from the Start menu (Orlenbridge Settings), fill in the "
          "settings, "
          "save them and start the service.");
  return ERROR_SUCCESS;
}
