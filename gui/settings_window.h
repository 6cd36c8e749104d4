#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/settings_presenter.h"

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
class ElidedLabel;
class LimitedEdit;
class LinkLabel;
class SpeedButton;
class SpinEdit;

// The settings window "Настройка службы Orlenbridge": the form's controls
// laid out at fixed places, and under them a line for each worker's last
// session; what its events do is in SettingsPresenter.
// Every control carries its name as its object name.
class SettingsWindow : public QWidget, private SettingsView {
 public:
  using System = SettingsSystem;

  explicit SettingsWindow(System system);

  // The handlers, run by the window's events.
  void Button2Click() { presenter_.Button2Click(); }
  void SpeedButton1Click();
  void Button1Click() { presenter_.Button1Click(); }
  void Timer1Timer() { presenter_.Timer1Timer(); }

  QTimer* timer() const { return Timer1; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // SettingsView
  void TakeFields(SettingsFields& fields) override;
  void ShowFields(const SettingsFields& fields) override;
  void ShowSpinFields(const SettingsFields& fields) override;
  void ShowLink(const std::string& url) override;
  void ShowStatus(const StatusDisplay& display) override;
  void ShowWorkerLines(const WorkerLines& lines) override;
  void ShowMessage(const std::string& text, bool failure) override;
  void BeginBusy() override;
  void EndBusyCursor() override;
  void EndBusy() override;
  void StartTimer(int ms) override;
  void StopTimer() override;
  std::optional<Message> WhileProcessingMessages(
      const std::function<std::optional<Message>()>& work) override;

  void MakeReadOnly();

  SettingsPresenter presenter_;
  bool busy_cursor_ = false;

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
  QLineEdit* Edit8;  // proxy
  SpinEdit* SpinEdit2;
  QLineEdit* Edit5;
  AutoCheckBox* CheckBox1;
  QPushButton* Button2;
  ElidedLabel* Label13;  // the import's last session
  ElidedLabel* Label14;  // the export's last session and lag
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
