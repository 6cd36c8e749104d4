#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "gui/service_control.h"
#include "gui/settings_form.h"

class QCoreApplication;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace orlen {

class AutoCheckBox;
class AutoLabel;
class Bevel;
class LimitedEdit;
class LinkLabel;
class SpeedButton;
class SpinEdit;

// The settings window "Настройка службы Orlenbridge": the form's controls
// laid out at fixed places, the form's rules in SettingsForm and
// ServiceControl. Every control carries its name as its object name.
class SettingsWindow : public QWidget {
 public:
  // What the window needs from the system; the program passes the real ones.
  struct System {
    std::string ini_path;        // "orlenbridge.ini"
    std::string program_folder;  // where orlenbridge_svc is looked for, with separator
    std::string title;           // of the message boxes
    ServiceManager* service_manager;
    std::function<ProgramRun(const std::string& program, const std::vector<std::string>& args)>
        run_as_admin;
    std::function<void(const std::string& url)> open_link;
    // Without the rights to write the file the settings are only shown:
    // nothing can be edited and nothing is saved.
    bool read_only = false;
  };

  explicit SettingsWindow(System system);

  // The handlers, run by the window's events.
  void FormCreate();
  void Button2Click();
  void SpeedButton1Click();
  void SpinEdit3Change();
  void Label11Click();
  void Button1Click();
  void Timer1Timer();

  QTimer* timer() const { return Timer1; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFields();
  void ShowSpinFields();
  void TakeFields();
  void ShowError(const QString& text);
  void ShowMessage(const QString& text);
  void MakeReadOnly();

  System system_;
  SettingsForm form_;
  ServiceControl control_;

  QWidget* Panel1;
  QGroupBox* GroupBox1;
  AutoLabel* Label2;
  QPushButton* Button1;
  QGroupBox* GroupBox2;
  QLineEdit* Edit1;
  SpeedButton* SpeedButton1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  LimitedEdit* Edit7;
  SpinEdit* SpinEdit3;
  LinkLabel* Label11;
  Bevel* Bevel1;
  QLineEdit* Edit4;
  SpinEdit* SpinEdit1;
  QLineEdit* Edit6;
  SpinEdit* SpinEdit2;
  QLineEdit* Edit5;
  AutoCheckBox* CheckBox1;
  QPushButton* Button2;
  QTimer* Timer1;
};

// FileOpenDialog1: the database file to choose, matched without regard to
// letter case, preset with "CBASE.FDB"; opens in folder when it is not empty.
QFileDialog* NewFileOpenDialog(QWidget* parent, const QString& folder);

// Where the file dialog opens: the folder of the database file shown, when
// there is one and it exists, else the program folder.
QString FileDialogFolder(const QString& database_file, const QString& program_folder);

// Qt's own texts (the standard dialogs and their buttons) in Russian, like
// the window's: Qt's translation installed with the toolkit (Debian's
// qt6-translations-l10n). False when it is not installed; those texts then
// stay English.
bool LoadToolkitTranslation(QCoreApplication& app);

// The window's font: Tahoma where installed, else the closest sans-serif.
QFont FormFont(int pixel_size);

}  // namespace orlen
