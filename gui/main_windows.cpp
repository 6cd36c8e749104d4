// orlenbridge_gui.exe: the settings tool on Windows. One window; no arguments.
// Its manifest asks for administrator rights, so every action runs elevated.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "gui/settings_dialog_windows.h"
#include "platform/program_folder.h"
#include "platform/service_manager.h"
#include "platform/wide_text_windows.h"
#include "shared/config/settings.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);
  const std::string title = orlen::ProgramTitle(orlen::ProgramPath());
  try {
    std::unique_ptr<orlen::ServiceManager> manager = orlen::SystemServiceManager();
    orlen::SettingsDialog dialog({orlen::SettingsPath(), orlen::ProgramFolder(), title,
                                  manager.get(), orlen::RunAsAdmin, orlen::OpenLink});
    return dialog.Run();
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, orlen::Utf8ToWide(e.what()).c_str(), orlen::Utf8ToWide(title).c_str(),
                MB_OK | MB_ICONERROR);
    return 1;
  }
}
