#pragma once
// What the settings window does when its buttons, its state timer and its
// link are used, apart from any window toolkit: the Qt window and the Win32
// dialog draw the form and forward their events here; the presenter runs the
// form's rules (SettingsForm) and the service control (ServiceControl) and
// tells the window what to show through SettingsView.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/service_control.h"
#include "gui/settings_form.h"
#include "gui/worker_lines.h"

namespace orlen {

// What the window needs from the system; the program passes the real ones.
struct SettingsSystem {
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

// What the presenter asks of the window. Everything runs on the window's
// thread.
class SettingsView {
 public:
  virtual ~SettingsView() = default;

  // The fields as the user left them.
  virtual void TakeFields(SettingsFields& fields) = 0;
  // Every field; the three numeric fields with the link; the link alone.
  virtual void ShowFields(const SettingsFields& fields) = 0;
  virtual void ShowSpinFields(const SettingsFields& fields) = 0;
  virtual void ShowLink(const std::string& url) = 0;
  // The service's state and the caption of the button that acts on it.
  virtual void ShowStatus(const StatusDisplay& display) = 0;
  // Each worker's last session, under the form.
  virtual void ShowWorkerLines(const WorkerLines& lines) = 0;
  // A message box; an error box when `failure`.
  virtual void ShowMessage(const std::string& text, bool failure) = 0;

  // A service action begins: the busy cursor, the window's content disabled.
  virtual void BeginBusy() = 0;
  // The busy cursor ends, before a message box of the action.
  virtual void EndBusyCursor() = 0;
  // The action has ended: the normal cursor, the content enabled again.
  virtual void EndBusy() = 0;

  // The state timer: fires every `ms` from now on, or no more.
  virtual void StartTimer(int ms) = 0;
  virtual void StopTimer() = 0;

  // Runs `work` on a thread of its own while the window goes on handling its
  // messages; gives its result or throws its exception.
  virtual std::optional<Message> WhileProcessingMessages(
      const std::function<std::optional<Message>()>& work) = 0;
};

class SettingsPresenter {
 public:
  // sleep and wait as ServiceControl takes them.
  SettingsPresenter(SettingsView& view, SettingsSystem system, std::function<void(int ms)> sleep,
                    std::function<void(int ms)> wait);

  // The handlers of the form, under the names of its events.
  // Loads the file into the fields (an error box when it cannot be read) and
  // starts the state timer for its first poll.
  void FormCreate();
  // Saves the fields, then says so, or shows why not; nothing when read-only.
  void Button2Click();
  // The port field changed to `text`: the link follows it.
  void SpinEdit3Change(const std::string& text);
  void Label11Click();
  // Installs, starts or stops the service, as the last poll left the button,
  // then polls again at once.
  void Button1Click();
  // Polls the service's state, with the state it published (status.json in
  // the program folder), then again a second later.
  void Timer1Timer();

  // The fields as the form holds them (the window draws them when it is made
  // and takes them for its numeric fields' rules).
  SettingsFields& fields() { return form_.fields; }
  const SettingsSystem& system() const { return system_; }

 private:
  SettingsView& view_;
  SettingsSystem system_;
  SettingsForm form_;
  ServiceControl control_;
  int button1_action_ = kActionInstall;  // Button1's tag
  int timer_ms_ = kFirstPollMs;
};

}  // namespace orlen
