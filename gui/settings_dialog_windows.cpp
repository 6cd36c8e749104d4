/*
 * Shows the settings form with plain Win32 controls and carries events between them and the
 * presenter, which holds the field values. The constructor creates the window, then its controls,
 * lays them out for the monitor's DPI and only then calls the presenter's FormCreate; Run handles
 * messages until the window is destroyed. Controls report to the panel, which passes their
 * messages to the window, whose handler calls the presenter. Between BeginBusy and EndBusy the
 * panel is disabled, and a request to close is only noted, to be carried out when Button1's action
 * has returned.
 */
#include "gui/settings_dialog_windows.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

constexpr wchar_t kPanelClass[] = L"TPanel";
constexpr UINT_PTR kTimer1 = 1;

// Places in pixels at 96 DPI, scaled to the window's DPI by Layout: the panel
// fills the client area, and the controls of each group box are laid out from
// the group box's corner.
using Place = SettingsDialog::Place;
constexpr Place kGroupBox1Place{8, 8, 551, 57};
constexpr Place kGroupBox2Place{8, 65, 551, 440};
// Turns a place within the first group box into one on the panel: G1(16, 22, 93, 19) becomes {24,
// 30, 93, 19}.
constexpr Place G1(int x, int y, int w, int h) {
  return {kGroupBox1Place.x + x, kGroupBox1Place.y + y, w, h};
}
// The same for the second group box: G2(16, 43, 497, 21) becomes {24, 108, 497, 21}.
constexpr Place G2(int x, int y, int w, int h) {
  return {kGroupBox2Place.x + x, kGroupBox2Place.y + y, w, h};
}

// Every control's place; a label that fits its text is as wide as its text
// and never narrower than its place. The arrows of a spin field sit inside
// the field's place, at its right edge.
struct Spot {
  int id;
  Place place;
  bool fits_text = false;
};
// Layout walks this table, so a control missing from it keeps the zero size it was created with.
// The arrows of the spin fields are left out on purpose: they get their place from their field.
constexpr Spot kSpots[] = {
    {kGroupBox1, kGroupBox1Place},
    {kGroupBox2, kGroupBox2Place},
    {kLabel2, G1(16, 22, 93, 19), true},
    {kButton1, G1(399, 22, 137, 25)},
    {kLabel1, G2(16, 24, 166, 13), true},
    {kEdit1, G2(16, 43, 497, 21)},
    {kSpeedButton1, G2(515, 43, 21, 21)},
    {kLabel3, G2(16, 80, 169, 13), true},
    {kEdit2, G2(16, 99, 169, 21)},
    {kLabel4, G2(208, 80, 134, 13), true},
    {kEdit3, G2(208, 99, 169, 21)},
    {kButton2, G2(16, 400, 169, 25)},
    {kLabel5, G2(16, 216, 256, 13), true},
    {kEdit4, G2(16, 235, 361, 21)},
    {kLabel6, G2(16, 328, 132, 13), true},
    {kEdit5, G2(16, 347, 169, 21)},
    {kLabel7, G2(394, 216, 142, 13), true},
    {kSpinEdit1, G2(394, 235, 63, 22)},
    {kLabel8, G2(391, 272, 145, 13), true},
    {kSpinEdit2, G2(391, 291, 66, 22)},
    {kLabel9, G2(16, 272, 225, 13), true},
    {kEdit6, G2(16, 291, 361, 21)},
    {kLabel10, G2(208, 136, 161, 13), true},
    {kSpinEdit3, G2(208, 155, 63, 22)},
    {kLabel11, G2(286, 158, 102, 13), true},
    {kLabel12, G2(16, 136, 86, 13), true},
    {kEdit7, G2(16, 155, 169, 21)},
    {kCheckBox1, G2(208, 349, 137, 17)},
    {kLabel15, G2(394, 328, 79, 13), true},
    {kEdit8, G2(394, 347, 142, 21)},
    {kBevel1, G2(16, 184 + 18 - 2, 520, 2)},  // only its bottom line
    {kLabel13, {kWorkerLineX, kWorkerLineY, kWorkerLineWidth, kWorkerLineHeight}},
    {kLabel14, {kWorkerLineX, kWorkerLineY + kWorkerLineStep, kWorkerLineWidth, kWorkerLineHeight}},
};

// An id that is not in the table gives a place of zeros.
constexpr Place PlaceOf(int id) {
  for (const Spot& spot : kSpots)
    if (spot.id == id) return spot.place;
  return {};
}

// Tahoma in points: its pixels follow the DPI (8 points are 11 pixels at 96).
HFONT Tahoma(int points, UINT dpi) {
  // The minus asks for the height of the characters rather than of the whole line cell: 12 points
  // at 144 DPI give -24. The caller owns the font and must delete it.
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// A function of user32 that older Windows lack, or null.
template <class Function>
Function User32(const char* name) {
  // Looking the function up at run time lets the program start on a Windows without it; a direct
  // import would stop it from loading.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI the window is shown at: its monitor's (Windows 10 1607 and later),
// else the system's.
UINT WindowDpi(HWND window) {
  static const auto get_dpi_for_window = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr) {
    const UINT dpi = get_dpi_for_window(window);
    if (dpi != 0) return dpi;
  }
  // The screen's own device context gives the system DPI, used when the function is missing or
  // returned 0.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// A fixed dialog frame: no resizing, no minimise or maximise box; its own
// taskbar button.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW;

// MulDiv rounds to the nearest pixel: 21 pixels become 26 at 120 DPI (26.25) and 32 at 144 DPI
// (31.5).
int Scale(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The window's size, frame included, at a DPI.
SIZE WindowSize(UINT dpi) {
  // The frame and caption have their own size at each DPI. The older function knows only the
  // system's, so it serves as the fallback.
  static const auto adjust_for_dpi =
      User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, Scale(kFormWidth, dpi), Scale(kFormHeight, dpi)};
  if (adjust_for_dpi == nullptr ||
      !adjust_for_dpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi))
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  // The rectangle began as the client area at 0, 0 and grew outwards, so its left and top are now
  // negative and the size is the difference of the edges.
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The decimal separator of the user's regional settings.
wchar_t DecimalSeparator() {
  // The point stays if the call fails. The setting may be up to three characters long, of which
  // only the first is used.
  wchar_t text[4] = L".";
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, text, 4);
  return text[0];
}

}  // namespace

// The presenter gets two ways to wait: one blocks the thread, the other keeps the window handling
// its messages.
SettingsDialog::SettingsDialog(System system)
    : presenter_(
          *this, std::move(system), [](int ms) { Sleep(static_cast<DWORD>(ms)); },
          [this](int ms) { WaitProcessingMessages(ms); }) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // A class name can be registered only once in a process, so the result is kept in a static and a
  // second dialog uses the same classes.
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given in place of a brush must be its index plus 1.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kSettingsWindowClass;
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    bool ok = RegisterClassExW(&wc) != 0;
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = kPanelClass;
    wc.hIcon = nullptr;
    return RegisterClassExW(&wc) != 0 && ok;
  }();
  if (!registered) throw std::runtime_error(SystemErrorText(GetLastError()));

  // Centred on the screen at the size for its DPI, which is known once the
  // window is there; its caption never above the screen's top.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // If this call fails, the work area remains the whole screen set above.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // In a work area 1920 wide, a window 580 wide starts at 670. One 800 high in an area 700 high
  // would start at -50 and is held at the area's top.
  auto centred = [&work](SIZE size) {
    return POINT{std::max<LONG>(work.left, work.left + (work.right - work.left - size.cx) / 2),
                 std::max<LONG>(work.top, work.top + (work.bottom - work.top - size.cy) / 2)};
  };
  SIZE size = WindowSize(USER_DEFAULT_SCREEN_DPI);
  POINT at = centred(size);
  // The last argument reaches WindowProc with WM_NCCREATE, which sets window_ before this call
  // returns. The messages sent during creation and the lines below depend on that.
  if (!CreateWindowExW(kWindowExStyle, kSettingsWindowClass, L"Настройка службы Orlenbridge",
                       kWindowStyle, at.x, at.y, size.cx, size.cy, nullptr, nullptr, instance,
                       this))
    throw std::runtime_error(SystemErrorText(GetLastError()));
  const UINT dpi = WindowDpi(window_);
  size = WindowSize(dpi);
  at = centred(size);
  SetWindowPos(window_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);

  // Layout finds the controls by id, so they must exist first, and the presenter may show its
  // fields only once they are there.
  Create();
  Layout(dpi);
  presenter_.FormCreate();
}

// The window goes first because its controls still use the fonts. After an ordinary close
// WM_DESTROY has already set window_ to null.
SettingsDialog::~SettingsDialog() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
  if (status_font_ != nullptr) DeleteObject(status_font_);
}

int SettingsDialog::Run() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetFocus(GetDlgItem(panel_, kButton1));
  MSG msg{};
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles Tab, the arrow keys and the like. A message it has taken must not be dispatched a
    // second time.
    if (!IsDialogMessageW(window_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK SettingsDialog::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  SettingsDialog* self = nullptr;
  // Ties the window to its object. Messages that arrive even before this one find no pointer and
  // get the default handling.
  if (message == WM_NCCREATE) {
    self = static_cast<SettingsDialog*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = hwnd;
  } else {
    self = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  return self != nullptr ? self->Handle(message, wparam, lparam)
                         : DefWindowProcW(hwnd, message, wparam, lparam);
}

// Panel1 holds every control, so that disabling it disables the whole
// content; what its controls report goes on to the window.
LRESULT CALLBACK SettingsDialog::PanelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The answer is passed back as well: the arrows of a spin field need the TRUE that Handle
  // returns for them.
  if (message == WM_COMMAND || message == WM_NOTIFY)
    return SendMessageW(GetParent(hwnd), message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A numeric spin field takes only digits, the signs, the decimal separator
// and editing keys, and limits its value to its bounds when it loses the focus.
LRESULT CALLBACK SettingsDialog::SpinEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                              UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<SettingsDialog*>(data);
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<wchar_t>(wparam);
      // Codes below the space are control characters, such as 8 for Backspace or 3 for Ctrl+C, and
      // go through. Returning 0 swallows the character before the edit control sees it.
      if (c >= L' ' && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' &&
          c != DecimalSeparator())
        return 0;
      break;
    }
    case WM_KILLFOCUS: {
      // The presenter's field first takes over what was typed, is then limited, and is written
      // back, so that field and control agree. The message still goes on to the edit control,
      // which needs it to end its editing.
      SpinField& field = self->Spin(static_cast<int>(id));
      field.text = self->Text(static_cast<int>(id));
      field.Limit();
      self->SetText(static_cast<int>(id), field.text);
      break;
    }
    // A subclass has to be removed before its window is gone, and this is the last message the
    // window gets.
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, SpinEditProc, id);
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

LRESULT SettingsDialog::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      const int id = static_cast<int>(header->idFrom);
      // Relies on the id of each arrows control being one above that of its field, as Layout does
      // too.
      if (header->code == UDN_DELTAPOS && (id == kUpDown1 || id == kUpDown2 || id == kUpDown3)) {
        // The arrows belong to the field before them; their own position
        // stays put, the field's text holds the value.
        OnSpin(id - 1, reinterpret_cast<const NMUPDOWN*>(lparam)->iDelta);
        return TRUE;
      }
      if (id == kLabel11 && (header->code == NM_CLICK || header->code == NM_RETURN)) {
        presenter_.Label11Click();
        return 0;
      }
      break;
    }
    case WM_TIMER:
      if (wparam == kTimer1) presenter_.Timer1Timer();
      return 0;
    case WM_GETDPISCALEDSIZE:
      // Moving to a monitor of another DPI: the frame for that DPI around the
      // form scaled, rather than the whole window scaled.
      *reinterpret_cast<SIZE*>(lparam) = WindowSize(static_cast<UINT>(wparam));
      return TRUE;
    case WM_DPICHANGED: {
      // The high word is the new DPI. The controls are laid out for it first, then the window
      // takes the rectangle Windows suggests, whose size comes from the answer to
      // WM_GETDPISCALEDSIZE.
      Layout(HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETCURSOR:
      // Without this the default handling would bring the arrow back at the next mouse move.
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // The keyboard focus comes back to where it was when the window was left.
      if (LOWORD(wparam) == WA_INACTIVE) {
        focus_ = GetFocus();
      } else if (focus_ != nullptr && IsWindow(focus_)) {
        SetFocus(focus_);
      }
      // The default handling is skipped because it would give the focus to the window itself
      // instead of the control.
      return 0;
    case WM_CLOSE:
      // Destroying the window now would take the controls away from the action still running;
      // Button1Click closes it afterwards.
      if (busy_) {
        close_requested_ = true;
        return 0;
      }
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kTimer1);
      // Tells the destructor and WaitProcessingMessages that the window no longer exists.
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

// Creates a child of the panel without size or position, which Layout supplies. For a child window
// the menu argument carries its id, by which GetDlgItem finds it later.
HWND SettingsDialog::Add(int id, const wchar_t* window_class, const std::string& text, DWORD style,
                         DWORD ex_style) {
  return CreateWindowExW(ex_style, window_class, Utf8ToWide(text).c_str(),
                         WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, panel_,
                         reinterpret_cast<HMENU>(INT_PTR{id}), GetModuleHandleW(nullptr), nullptr);
}

// One line without wrapping; an ampersand in the text is shown as it is rather than underlining
// the next letter.
HWND SettingsDialog::AddLabel(int id, const char* text) {
  return Add(id, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
}

HWND SettingsDialog::AddSpin(int edit_id, int arrows_id) {
  HWND edit =
      Add(edit_id, L"EDIT", Spin(edit_id).text, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
  // The subclass id is the edit's own id, which is how SpinEditProc knows whose field to limit.
  SetWindowSubclass(edit, SpinEditProc, static_cast<UINT_PTR>(edit_id),
                    reinterpret_cast<DWORD_PTR>(this));
  HWND arrows = Add(arrows_id, UPDOWN_CLASSW, "", UDS_ALIGNRIGHT | UDS_ARROWKEYS);
  // The position stays at 0 in the middle of a wide range, so the arrows never reach an end and go
  // on reporting steps. The bounds of the value belong to the field.
  SendMessageW(arrows, UDM_SETRANGE32, static_cast<WPARAM>(-1000000), 1000000);
  SendMessageW(arrows, UDM_SETPOS32, 0, 0);
  return edit;
}

SettingsDialog::Place SettingsDialog::Scaled(const Place& place) const {
  return {Scale(place.x, dpi_), Scale(place.y, dpi_), Scale(place.w, dpi_), Scale(place.h, dpi_)};
}

// A label is as wide as its text, and never narrower than its place.
void SettingsDialog::FitLabel(int id) {
  HWND label = GetDlgItem(panel_, id);
  // The link control's own text includes the <a> tags, which would make it measure too wide, so
  // the bare address is taken from the presenter.
  const std::wstring text = Utf8ToWide(id == kLabel11 ? presenter_.fields().Label11 : Text(id));
  HDC dc = GetDC(label);
  // The context starts with the system font, so the label's own must be selected to measure the
  // text, and the former one put back before the context is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  const Place place = Scaled(PlaceOf(id));
  // A text 120 pixels wide in a place of 93 gives a label of 121; a text of 60 leaves it at 93.
  // The position is not touched.
  SetWindowPos(label, nullptr, 0, 0, std::max<int>(place.w, size.cx + 1), place.h,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(label, nullptr, TRUE);
}

void SettingsDialog::Create() {
  // WS_EX_CONTROLPARENT lets Tab go into the panel's children; without it the keyboard could not
  // reach them.
  panel_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                           window_, reinterpret_cast<HMENU>(INT_PTR{kPanel1}),
                           GetModuleHandleW(nullptr), nullptr);

  // The presenter's FormCreate has not run yet, so the texts taken from here are only its starting
  // values.
  const SettingsFields& f = presenter_.fields();
  const DWORD edit = ES_AUTOHSCROLL | WS_TABSTOP;

  // The group boxes lie below every other control and never paint over them;
  // the controls are created in the order of the keyboard focus.
  for (HWND box : {Add(kGroupBox1, L"BUTTON", "Состояние службы", BS_GROUPBOX | WS_CLIPSIBLINGS),
                   Add(kGroupBox2, L"BUTTON", "Настройки службы", BS_GROUPBOX | WS_CLIPSIBLINGS)})
    SetWindowPos(box, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Add(kLabel2, L"STATIC", "остановлено", SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  Add(kButton1, L"BUTTON", "", BS_PUSHBUTTON | WS_TABSTOP);

  AddLabel(kLabel1, "Путь к файлу базы данных ЗУР:");
  // Closed to typing: the path is chosen with the button beside it.
  Add(kEdit1, L"EDIT", f.Edit1, edit | ES_READONLY, WS_EX_CLIENTEDGE);
  Add(kSpeedButton1, L"BUTTON", "...", BS_PUSHBUTTON | WS_TABSTOP);
  AddLabel(kLabel3, "Пользователь базы данных ЗУР:");
  Add(kEdit2, L"EDIT", f.Edit2, edit, WS_EX_CLIENTEDGE);
  AddLabel(kLabel4, "Пароль базы данных ЗУР:");
  HWND password = Add(kEdit3, L"EDIT", "", edit | ES_PASSWORD, WS_EX_CLIENTEDGE);
  // Sets the asterisk explicitly, since themed edit controls use another mask character by
  // default.
  SendMessageW(password, EM_SETPASSWORDCHAR, L'*', 0);
  Add(kButton2, L"BUTTON", "Сохранить настройки", BS_PUSHBUTTON | WS_TABSTOP);
  AddLabel(kLabel5, "URL сервера обмена для загрузки пользователей:");
  Add(kEdit4, L"EDIT", "", edit, WS_EX_CLIENTEDGE);
  AddLabel(kLabel6, "Логин на сервере обмена:");
  Add(kEdit5, L"EDIT", "", edit, WS_EX_CLIENTEDGE);
  AddLabel(kLabel7, "Интервал загрузки (минут):");
  AddSpin(kSpinEdit1, kUpDown1);
  AddLabel(kLabel8, "Интервал выгрузки (минут):");
  AddSpin(kSpinEdit2, kUpDown2);
  AddLabel(kLabel9, "URL сервера обмена для выгрузки событий:");
  Add(kEdit6, L"EDIT", "", edit, WS_EX_CLIENTEDGE);
  AddLabel(kLabel10, "HTTP порт сервера статистики:");
  AddSpin(kSpinEdit3, kUpDown3);
  // A link control: blue, underlined, the hand cursor, and reachable with Tab.
  Add(kLabel11, WC_LINK, "<a>" + f.Label11 + "</a>", WS_TABSTOP | LWS_TRANSPARENT);
  AddLabel(kLabel12, "Идентификатор:");
  HWND id = Add(kEdit7, L"EDIT", f.Edit7, edit, WS_EX_CLIENTEDGE);
  // Limits typing only: a longer identifier read from the file is shown whole.
  SendMessageW(id, EM_SETLIMITTEXT, 20, 0);
  Add(kCheckBox1, L"BUTTON", "Расширенный журнал", BS_AUTOCHECKBOX | WS_TABSTOP);
  AddLabel(kLabel15, "Прокси-сервер:");
  Add(kEdit8, L"EDIT", "", edit, WS_EX_CLIENTEDGE);
  Add(kBevel1, L"STATIC", "", SS_ETCHEDHORZ);
  // The workers' lines: as much as fits, ending in "...".
  for (int line : {kLabel13, kLabel14})
    Add(line, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS);
}

// Every control placed and its font made for the DPI: at the window's start
// and whenever it comes to a monitor of another DPI.
void SettingsDialog::Layout(UINT dpi) {
  // Set first, because Scaled reads it for every place below.
  dpi_ = dpi;
  // The old fonts are deleted only at the end, when no control uses them any more. On the first
  // call there are none.
  HFONT old_font = font_, old_status_font = status_font_;
  font_ = Tahoma(8, dpi);
  status_font_ = Tahoma(12, dpi);
  SetWindowPos(panel_, nullptr, 0, 0, Scale(kFormWidth, dpi), Scale(kFormHeight, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
  for (const Spot& spot : kSpots) {
    HWND control = GetDlgItem(panel_, spot.id);
    // The font comes before FitLabel, which measures the text with the font the control has.
    SendMessageW(control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(spot.id == kLabel2 ? status_font_ : font_), TRUE);
    const Place place = Scaled(spot.place);
    SetWindowPos(control, nullptr, place.x, place.y, place.w, place.h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (spot.fits_text) FitLabel(spot.id);
  }
  // The arrows take the right edge of their field's new place, the field
  // narrowing to make room.
  for (int edit : {kSpinEdit1, kSpinEdit2, kSpinEdit3})
    SendMessageW(GetDlgItem(panel_, edit + 1), UDM_SETBUDDY,
                 reinterpret_cast<WPARAM>(GetDlgItem(panel_, edit)), 0);
  if (old_font != nullptr) DeleteObject(old_font);
  if (old_status_font != nullptr) DeleteObject(old_status_font);
}

// The id is checked with the code because different kinds of control use the same code numbers.
void SettingsDialog::OnCommand(int id, int code) {
  if (code == BN_CLICKED && id == kButton1) Button1Click();
  if (code == BN_CLICKED && id == kButton2) presenter_.Button2Click();
  if (code == BN_CLICKED && id == kSpeedButton1) SpeedButton1Click();
  // An edit control also reports a change when the program sets its text, so a step of the arrows
  // comes through here as well as typing.
  if (code == EN_CHANGE && id == kSpinEdit3) presenter_.SpinEdit3Change(Text(kSpinEdit3));
}

// Starts from the text on screen, which may have been typed since the last step: with 15 shown and
// a delta of 1, the field is asked for 16.
void SettingsDialog::OnSpin(int edit_id, int delta) {
  SpinField& field = Spin(edit_id);
  field.text = Text(edit_id);
  field.SetValue(field.Value() + delta);
  SetText(edit_id, field.text);
}

// The reference leads into the presenter's own fields, so a change made through it is kept there.
// An id other than the first two counts as the third, so callers must pass only spin field ids.
SpinField& SettingsDialog::Spin(int edit_id) {
  SettingsFields& f = presenter_.fields();
  return edit_id == kSpinEdit1 ? f.SpinEdit1 : edit_id == kSpinEdit2 ? f.SpinEdit2 : f.SpinEdit3;
}

std::string SettingsDialog::Text(int id) const {
  HWND control = GetDlgItem(panel_, id);
  // One more than the length, for the terminating zero that GetWindowTextW writes; the resize then
  // cuts the string to the characters copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return WideToUtf8(text);
}

// Writing only a changed text avoids flicker, keeps the caret where the user left it, and raises
// no needless change report from the edit controls.
void SettingsDialog::SetText(int id, const std::string& text) {
  if (Text(id) != text) SetWindowTextW(GetDlgItem(panel_, id), Utf8ToWide(text).c_str());
}

void SettingsDialog::ShowFields(const SettingsFields& f) {
  SendMessageW(GetDlgItem(panel_, kCheckBox1), BM_SETCHECK,
               f.CheckBox1 ? BST_CHECKED : BST_UNCHECKED, 0);
  SetText(kEdit1, f.Edit1);
  SetText(kEdit2, f.Edit2);
  SetText(kEdit3, f.Edit3);
  SetText(kEdit4, f.Edit4);
  SetText(kEdit5, f.Edit5);
  SetText(kEdit6, f.Edit6);
  SetText(kEdit7, f.Edit7);
  SetText(kEdit8, f.Edit8);
  ShowSpinFields(f);
}

// The link goes with the spin fields, so both are refreshed together.
void SettingsDialog::ShowSpinFields(const SettingsFields& f) {
  SetText(kSpinEdit1, f.SpinEdit1.text);
  SetText(kSpinEdit2, f.SpinEdit2.text);
  SetText(kSpinEdit3, f.SpinEdit3.text);
  ShowLink(f.Label11);
}

// FitLabel measures the address in the presenter's fields, not this argument, so that field must
// already hold the same address.
void SettingsDialog::ShowLink(const std::string& url) {
  SetText(kLabel11, "<a>" + url + "</a>");
  FitLabel(kLabel11);
}

// The reverse of ShowFields. The spin fields give their text just as it stands, without limiting
// it, and the link is not read back.
void SettingsDialog::TakeFields(SettingsFields& f) {
  f.CheckBox1 = SendMessageW(GetDlgItem(panel_, kCheckBox1), BM_GETCHECK, 0, 0) == BST_CHECKED;
  f.Edit1 = Text(kEdit1);
  f.Edit2 = Text(kEdit2);
  f.Edit3 = Text(kEdit3);
  f.Edit4 = Text(kEdit4);
  f.Edit5 = Text(kEdit5);
  f.Edit6 = Text(kEdit6);
  f.Edit7 = Text(kEdit7);
  f.Edit8 = Text(kEdit8);
  f.SpinEdit1.text = Text(kSpinEdit1);
  f.SpinEdit2.text = Text(kSpinEdit2);
  f.SpinEdit3.text = Text(kSpinEdit3);
}

// The label is refitted after its text changes, since the states differ in length. The display's
// action has no control of its own here.
void SettingsDialog::ShowStatus(const StatusDisplay& display) {
  SetText(kLabel2, display.label);
  FitLabel(kLabel2);
  SetText(kButton1, display.caption);
}

// These two lines keep their fixed width, so there is no refitting; a long text ends in dots.
void SettingsDialog::ShowWorkerLines(const WorkerLines& lines) {
  SetText(kLabel13, lines.import);
  SetText(kLabel14, lines.exported);
}

void SettingsDialog::StartTimer(int ms) {
  // Setting a timer under the same id replaces the running one, so there is never a second, and
  // the new interval counts from now. It repeats until it is replaced or stopped.
  SetTimer(window_, kTimer1, static_cast<UINT>(ms), nullptr);
}

void SettingsDialog::StopTimer() {
  // A tick already in the message queue can still arrive after this.
  KillTimer(window_, kTimer1);
}

void SettingsDialog::ShowMessage(const std::string& text, bool failure) {
  // The box runs a message loop of its own, so timer ticks and other messages still reach the
  // window while it is open.
  MessageBoxW(window_, Utf8ToWide(text).c_str(), Utf8ToWide(presenter_.system().title).c_str(),
              MB_OK | (failure ? MB_ICONERROR : 0));
}

void SettingsDialog::BeginBusy() {
  busy_ = true;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // Remembered before the panel is disabled, since disabling it takes the focus away from its
  // controls.
  action_focus_ = GetFocus();
  EnableWindow(panel_, FALSE);
}

// Ends only the wait cursor and the holding back of WM_CLOSE; the panel stays as it is.
void SettingsDialog::EndBusyCursor() {
  busy_ = false;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void SettingsDialog::EndBusy() {
  EndBusyCursor();
  // The panel must be enabled before a control in it can take the focus back.
  EnableWindow(panel_, TRUE);
  if (action_focus_ != nullptr) SetFocus(action_focus_);
}

void SettingsDialog::WaitProcessingMessages(int ms) {
  // The end is fixed once and each round waits only for what is left: if a message comes 300 ms
  // into a wait of 1000, the next wait lasts at most 700.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  bool quit = false;
  int quit_code = 0;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (quit) {
      // The program is to end: the rest of the wait passes without messages.
      Sleep(static_cast<DWORD>(end - now));
      break;
    }
    // MWMO_INPUTAVAILABLE makes it return also for input that was already noticed but is still in
    // the queue; otherwise such a message could lie there until the time is up.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit message has now left the queue, so its code is kept until it can be posted
        // again.
        quit = true;
        quit_code = static_cast<int>(msg.wParam);
      } else if (window_ == nullptr || !IsDialogMessageW(window_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  // Posted again only after the wait, so that the loop that called this, in the end Run, sees it
  // and finishes.
  if (quit) PostQuitMessage(quit_code);
}

std::optional<Message> SettingsDialog::WhileProcessingMessages(
    const std::function<std::optional<Message>()>& work) {
  // The work runs on a thread of its own while this one serves the window. Capturing it by
  // reference is sound because this method does not return before the thread is done.
  auto result = std::async(std::launch::async, [&work] {
    // The shell's elevation wants COM on the thread that asks for it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Each successful initialisation needs its own CoUninitialize, a failed one must have none.
    // The destructor sees to it even when the work throws.
    struct Uninit {
      bool on;
      ~Uninit() {
        if (on) CoUninitialize();
      }
    } uninit{SUCCEEDED(com)};
    return work();
  });
  // The zero timeout only asks whether the work is done. Between questions messages are handled
  // for 50 ms, so the end may be noticed that much late.
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    WaitProcessingMessages(50);
  // An exception thrown by the work comes out here, on the window's thread.
  return result.get();
}

void SettingsDialog::SpeedButton1Click() {
  // The dialog opens in the folder of the file shown, else in the program folder.
  const std::string shown = Text(kEdit1);
  // Keeps everything up to and including the last backslash: "D:\data\zur.fdb" gives "D:\data\". A
  // name without one gives an empty folder.
  const std::wstring folder = Utf8ToWide(shown.empty() ? presenter_.system().program_folder
                                                       : shown.substr(0, shown.rfind('\\') + 1));
  // Serves both ways: it goes in with the suggested file name and comes back with the chosen path,
  // so it is made long enough for long paths. The zeros after the name end it.
  std::wstring file(32768, L'\0');
  const std::wstring preset = Utf8ToWide(kDatabaseFileName);
  std::copy(preset.begin(), preset.end(), file.begin());
  // Pairs of description and pattern, each ended by a zero. The literal's own final zero adds the
  // second one that closes the list.
  static constexpr wchar_t kFilter[] = L"Файл базы данных\0*.FDB\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.c_str();
  dialog.lpstrDefExt = L"FDB";
  // OFN_NOCHANGEDIR keeps the program's current folder as it was, whatever folder the user browses
  // to.
  dialog.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // Cancelling leaves the path alone. A choice changes only the control; the presenter's field
  // follows with the next TakeFields.
  if (GetOpenFileNameW(&dialog)) SetText(kEdit1, WideToUtf8(file.c_str()));
}

// The presenter's method may handle messages while it waits, and a WM_CLOSE among them only sets
// the flag. The window is destroyed here, once nothing of the action is left to use it.
void SettingsDialog::Button1Click() {
  presenter_.Button1Click();
  if (close_requested_) DestroyWindow(window_);
}

}  // namespace orlen
