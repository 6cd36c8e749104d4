// orlenbridge_gui: the settings tool. One window; no arguments.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "gui/settings_window.h"
#include "platform/program_folder.h"
#include "platform/service_manager.h"
#include "shared/config/settings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string title = orlen::ProgramTitle(orlen::ProgramPath());
  std::unique_ptr<orlen::ServiceManager> manager = orlen::SystemServiceManager();
  orlen::SettingsWindow window({orlen::SettingsPath(), orlen::ProgramFolder(), title, manager.get(),
                                orlen::LaunchAsAdmin, orlen::OpenLink});
  window.show();
  // The tool is meant to run elevated (through pkexec); without the rights it
  // still shows the settings, and says so once.
  if (!orlen::HaveAdminRights()) {
    QTimer::singleShot(0, &window, [&] {
      QMessageBox::critical(&window, QString::fromStdString(title),
                            QString::fromUtf8(orlen::kNoRightsMessage));
    });
  }
  return app.exec();
}
