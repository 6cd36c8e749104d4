#include "gui/settings_presenter.h"

#include <algorithm>
#include <exception>

namespace orlen {

SettingsPresenter::SettingsPresenter(SettingsView& view, SettingsSystem system,
                                     std::function<void(int ms)> sleep,
                                     std::function<void(int ms)> wait)
    : view_(view),
      system_(std::move(system)),
      form_(system_.ini_path),
      control_(*system_.service_manager, std::move(sleep), std::move(wait)) {}

void SettingsPresenter::FormCreate() {
  try {
    form_.FormCreate();
  } catch (const std::exception& e) {
    view_.ShowMessage(e.what(), true);
  }
  view_.ShowFields(form_.fields);
  timer_ms_ = kFirstPollMs;
  view_.StartTimer(timer_ms_);
}

void SettingsPresenter::Button2Click() {
  if (system_.read_only) return;
  view_.TakeFields(form_.fields);
  try {
    form_.Button2Click();
  } catch (const std::exception& e) {
    view_.ShowSpinFields(form_.fields);
    view_.ShowMessage(e.what(), true);
    return;
  }
  view_.ShowSpinFields(form_.fields);
  view_.ShowMessage(kSavedMessage, false);
}

void SettingsPresenter::SpinEdit3Change(const std::string& text) {
  form_.fields.SpinEdit3.text = text;
  form_.SpinEdit3Change();
  view_.ShowLink(form_.fields.Label11);
}

void SettingsPresenter::Label11Click() {
  system_.open_link(form_.fields.Label11);
}

void SettingsPresenter::Timer1Timer() {
  view_.StopTimer();
  const StatusDisplay display = control_.Poll();
  button1_action_ = display.action;
  view_.ShowStatus(display);
  std::string unreadable;  // shown as no information
  view_.ShowWorkerLines(WorkerLinesOf(
      ReadStateFile(system_.program_folder + kStateFileName, unreadable), LocalStampNow()));
  timer_ms_ = std::max(timer_ms_, kPollMs);
  view_.StartTimer(timer_ms_);
}

void SettingsPresenter::Button1Click() {
  view_.BeginBusy();
  view_.StopTimer();
  std::string error;
  try {
    switch (button1_action_) {
      case kActionStart:
        control_.ServiceStartAndWait(kServiceName);
        break;
      case kActionStop:
        control_.ServiceStopAndWait(kServiceName);
        break;
      default:
        // The window stays responsive while the service program runs.
        if (std::optional<Message> message = view_.WhileProcessingMessages(
                [this] { return InstallService(system_.program_folder, system_.run_as_admin); })) {
          view_.EndBusyCursor();
          view_.ShowMessage(message->text, message->failure);
        }
        break;
    }
  } catch (const ServiceError& e) {
    error = SystemErrorText(e);
  } catch (const std::exception& e) {
    error = e.what();
  }
  view_.EndBusy();
  timer_ms_ = kPollAfterActionMs;
  view_.StartTimer(timer_ms_);
  if (!error.empty()) view_.ShowMessage(error, true);
}

}  // namespace orlen
