#pragma once
// The settings window on Windows: Win32 controls at the form's places, and
// under them a line for each worker's last session; what their events do is
// in SettingsPresenter, as for the Qt window.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/settings_presenter.h"

namespace orlen {

// The window's class, and the identifiers of its controls (children of the
// panel, the window's one child), for whoever drives the window from outside.
inline constexpr wchar_t kSettingsWindowClass[] = L"TForm1";
enum SettingsControl : int {
  kPanel1 = 100,
  kGroupBox1,
  kLabel2,
  kButton1,
  kGroupBox2,
  kLabel1,
  kEdit1,
  kSpeedButton1,
  kLabel3,
  kEdit2,
  kLabel4,
  kEdit3,
  kLabel12,
  kEdit7,
  kLabel10,
  kSpinEdit3,
  kUpDown3,
  kLabel11,
  kBevel1,
  kLabel5,
  kEdit4,
  kLabel7,
  kSpinEdit1,
  kUpDown1,
  kLabel9,
  kEdit6,
  kLabel8,
  kSpinEdit2,
  kUpDown2,
  kLabel6,
  kEdit5,
  kCheckBox1,
  kButton2,
  kLabel13,  // the import's last session
  kLabel14,  // the export's last session and lag
  kLabel15,
  kEdit8,  // proxy
};

class SettingsDialog : private SettingsView {
 public:
  using System = SettingsSystem;

  // A control's place in pixels: left, top, width, height.
  struct Place {
    int x, y, w, h;
  };

  explicit SettingsDialog(System system);
  ~SettingsDialog() override;
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // Shows the window and handles its messages until it is closed.
  int Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK SpinEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR id, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Create();
  void Layout(UINT dpi);
  HWND Add(int id, const wchar_t* window_class, const std::string& text, DWORD style,
           DWORD ex_style = 0);
  HWND AddLabel(int id, const char* text);
  HWND AddSpin(int edit_id, int arrows_id);
  Place Scaled(const Place& place) const;
  void FitLabel(int id);
  void OnCommand(int id, int code);
  void OnSpin(int edit_id, int delta);

  void SpeedButton1Click();
  void Button1Click();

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

  std::string Text(int id) const;
  void SetText(int id, const std::string& text);
  SpinField& Spin(int edit_id);
  // Waits ms milliseconds while the window goes on handling its messages.
  void WaitProcessingMessages(int ms);

  SettingsPresenter presenter_;
  HWND window_ = nullptr;
  HWND panel_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;  // the window's, which the layout follows
  HFONT font_ = nullptr;                // Tahoma, 8 points (11 pixels at 96 DPI)
  HFONT status_font_ = nullptr;         // Tahoma, 12 points (16 pixels at 96 DPI), for Label2
  bool busy_ = false;                   // a button action runs: hourglass, no closing
  bool close_requested_ = false;        // closed while busy: closes after the action
  HWND focus_ = nullptr;                // the control to give the focus back to
  HWND action_focus_ = nullptr;         // the control that had the focus when an action began
};

}  // namespace orlen
