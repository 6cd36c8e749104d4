// orlenbridge_msi_actions.dll: the custom actions of the Windows Installer
// package (orlenbridge.wxs). The service is registered by the same code as
// "orlenbridge_svc.exe -install" (ServiceManager::Install with the service's
// registration), so a packaged installation and one registered by hand are
// the same service; unlike the program, these actions show no message box of
// their own, which would hang a silent installation.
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
#include <string>

#include "platform/service_manager.h"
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

}  // namespace

// Immediate, before anything is stopped: whether the service runs now. An
// upgrade stops it with the old version's removal and starts it again only
// when this set ORLEN_SERVICE_WAS_RUNNING. A service that is not installed
// (or cannot be asked) did not run.
extern "C" __declspec(dllexport) UINT __stdcall RememberServiceState(MSIHANDLE install) {
  bool running = false;
  try {
    int state = orlen::SystemServiceManager()->Query(kService).state;
    running = state == orlen::kServiceRunning || state == orlen::kServiceStartPending;
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service state: " + std::string(e.what()));
  }
  Say(install, INSTALLMESSAGE_INFO,
      std::string("Orlenbridge service running before the installation: ") +
          (running ? "yes" : "no"));
  if (running) MsiSetPropertyW(install, L"ORLEN_SERVICE_WAS_RUNNING", L"1");
  return ERROR_SUCCESS;
}

// Deferred, as LocalSystem: registers the service for the program whose full
// path is the CustomActionData, as "-install" does.
extern "C" __declspec(dllexport) UINT __stdcall RegisterService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be registered", [&] {
    orlen::SystemServiceManager()->Install(
        orlen::OrlenbridgeRegistration(Property(install, L"CustomActionData")));
  });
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

// Rollback of RegisterService: removes the registration again. A service that
// was never registered is fine.
extern "C" __declspec(dllexport) UINT __stdcall UnregisterService(MSIHANDLE install) {
  try {
    orlen::SystemServiceManager()->Uninstall(orlen::OrlenbridgeRegistration(""));
  } catch (const std::exception& e) {
    Say(install, INSTALLMESSAGE_INFO, "Orlenbridge service not removed: " + std::string(e.what()));
  }
  return ERROR_SUCCESS;
}

// Deferred, as LocalSystem, at the removal of the package (an upgrade's removal
// of the older version too): the event source goes with the service.
extern "C" __declspec(dllexport) UINT __stdcall UnregisterEventMessages(MSIHANDLE) {
  orlen::RemoveEventSourceOf(orlen::OrlenbridgeRegistration(""));
  return ERROR_SUCCESS;
}

// Deferred, after RegisterService, only when the service ran before the
// upgrade: asks the service manager to start it and does not wait.
extern "C" __declspec(dllexport) UINT __stdcall RestartService(MSIHANDLE install) {
  return Run(install, "The service \"Orlenbridge\" could not be started again",
             [&] { orlen::SystemServiceManager()->Start(kService); });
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
