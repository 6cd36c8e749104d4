#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "gui/service_control.h"
#include "gui/settings_form.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace orlen {

class AutoLabel;
class Bevel;
class LinkLabel;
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
    std::function<void(const std::string& program, const std::vector<std::string>& args)> launch;
    std::function<void(const std::string& url)> open_link;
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

 private:
  void ShowFields();
  void ShowSpinFields();
  void TakeFields();
  void ShowError(const QString& text);
  void ShowMessage(const QString& text);

  System system_;
  SettingsForm form_;
  ServiceControl control_;

  QWidget* Panel1;
  QGroupBox* GroupBox1;
  AutoLabel* Label2;
  QPushButton* Button1;
  QGroupBox* GroupBox2;
  QLineEdit* Edit1;
  QToolButton* SpeedButton1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit7;
  SpinEdit* SpinEdit3;
  LinkLabel* Label11;
  Bevel* Bevel1;
  QLineEdit* Edit4;
  SpinEdit* SpinEdit1;
  QLineEdit* Edit6;
  SpinEdit* SpinEdit2;
  QLineEdit* Edit5;
  QCheckBox* CheckBox1;
  QPushButton* Button2;
  QTimer* Timer1;
};

// FileOpenDialog1: the database file to choose, matched without regard to
// letter case, preset with "CBASE.FDB"; opens in folder when it is not empty.
QFileDialog* NewFileOpenDialog(QWidget* parent, const QString& folder);

// The window's font: Tahoma where installed, else the closest sans-serif.
QFont FormFont(int pixel_size);

}  // namespace orlen
