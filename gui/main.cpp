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
  orlen::LoadToolkitTranslation(app);
  const std::string title = orlen::ProgramTitle(orlen::ProgramPath());
  std::unique_ptr<orlen::ServiceManager> manager = orlen::SystemServiceManager();
  // The tool is meant to run elevated (through pkexec); without the rights it
  // still shows the settings, read-only, and says so once.
  const bool read_only = !orlen::HaveAdminRights();
  orlen::SettingsWindow window({orlen::SettingsPath(), orlen::ProgramFolder(), title, manager.get(),
                                orlen::RunAsAdmin, orlen::OpenLink, read_only});
  window.show();
  if (read_only) {
    QTimer::singleShot(0, &window, [&] {
      QMessageBox::critical(&window, QString::fromStdString(title),
                            QString::fromUtf8(orlen::kNoRightsMessage));
    });
  }
  return app.exec();
}
