// orlenbridge_gui.exe driven from outside as a user would: started from a
// program folder with a Cyrillic name beside the service program, it follows
// the service's state as the service manager reports it, starts and stops the
// service with its button, and ends when closed; on a screen of 96 DPI and on
// one of 144, its layout and text scaled to the DPI. On the way it leaves a
// picture of itself beside this test program, settings-window-windows.png at
// 96 DPI and settings-window-windows-144dpi.png at 144 (build-win/tests/
// after scripts/windows.sh, which gives Wine an X server). The pictures of
// the same names in docs/ are these files, refreshed by hand when the window
// changes: run scripts/windows.sh, look at the pictures, copy them.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincodec.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/service_control.h"
#include "gui/settings_dialog_windows.h"
#include "platform/program_folder.h"
#include "platform/service_manager.h"
#include "platform/wide_text_windows.h"
#include "tests/support/ports.h"
#include "tests/support/programs_windows.h"
#include "tests/support/wait.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutcome;
using testing::RunProgram;
using testing::WaitUntil;

// A control's text as its own window procedure gives it (a control of
// another process keeps its text to itself); nothing while the window is busy.
std::optional<std::string> ControlText(HWND control) {
  wchar_t text[256] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 500, &length))
    return std::nullopt;
  return WideToUtf8(std::wstring_view(text, length));
}

// What the screen shows of a window, frame and caption included: its pixels
// as 0xRRGGBB, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Picture&) const = default;
};

Picture TakePicture(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  Picture picture{r.right - r.left, r.bottom - r.top, {}};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {
      sizeof info.bmiHeader, picture.width, -picture.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (BitBlt(memory, 0, 0, picture.width, picture.height, screen, r.left, r.top, SRCCOPY)) {
    const auto* from = static_cast<const uint32_t*>(bits);
    picture.pixels.assign(from, from + static_cast<size_t>(picture.width) * picture.height);
    for (uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// The picture once the window has painted what it shows now: two takes in a
// row alike.
Picture TakeSettledPicture(HWND window) {
  Picture last = TakePicture(window);
  for (int take = 0; take < 50; ++take) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Picture now = TakePicture(window);
    if (now == last) break;
    last = std::move(now);
  }
  return last;
}

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T* operator->() { return p; }
};

// Writes the picture as a PNG file with the system's image encoder.
bool SavePng(const Picture& picture, const fs::path& file) {
  // 24-bit BGR rows, each a multiple of 4 bytes long.
  const UINT stride = (static_cast<UINT>(picture.width) * 3 + 3) & ~3u;
  std::vector<BYTE> rows(stride * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t pixel = picture.pixels[static_cast<size_t>(y) * picture.width + x];
      BYTE* to = &rows[y * stride + x * 3];
      to[0] = pixel & 0xFF;
      to[1] = pixel >> 8 & 0xFF;
      to[2] = pixel >> 16 & 0xFF;
    }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool written = false;
  {
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    written = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&factory.p))) &&
              SUCCEEDED(factory->CreateStream(&stream.p)) &&
              SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p)) &&
              SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame.p, nullptr)) &&
              SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(static_cast<UINT>(picture.width),
                                       static_cast<UINT>(picture.height))) &&
              SUCCEEDED(frame->SetPixelFormat(&format)) &&
              IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
              SUCCEEDED(frame->WritePixels(static_cast<UINT>(picture.height), stride,
                                           static_cast<UINT>(rows.size()), rows.data())) &&
              SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return written;
}

int Scale(int pixels, int dpi) {
  return (pixels * dpi + 48) / 96;
}

// The DPI that Wine gives the tool: it reads the user's LogPixels when a
// process starts. Set for the tool's start only, and the value before put
// back, since other tests' programs start in the same prefix.
class ScreenDpi {
 public:
  explicit ScreenDpi(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      return;
    DWORD size = sizeof before_;
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, &type_, before_, &size) == ERROR_SUCCESS;
    size_ = size;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                          sizeof dpi) == ERROR_SUCCESS;
  }
  ~ScreenDpi() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, type_, before_, size_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  ScreenDpi(const ScreenDpi&) = delete;
  ScreenDpi& operator=(const ScreenDpi&) = delete;
  bool set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  bool had_ = false, set_ = false;
  DWORD type_ = 0, size_ = 0;
  BYTE before_[64] = {};
};

// Sends the tool's window a message whose lParam points to a structure: in
// the tool's own memory, since the system carries such a message over to
// another process as it is. Gives what the window answered and left there.
template <class T>
struct Answer {
  LRESULT result;
  T value;
};
template <class T>
std::optional<Answer<T>> SendWithStructure(HANDLE process, HWND window, UINT message, WPARAM wparam,
                                           T value) {
  void* there =
      VirtualAllocEx(process, nullptr, sizeof value, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (there == nullptr) return std::nullopt;
  std::optional<Answer<T>> answer;
  DWORD_PTR result = 0;
  if (WriteProcessMemory(process, there, &value, sizeof value, nullptr) &&
      SendMessageTimeoutW(window, message, wparam, reinterpret_cast<LPARAM>(there),
                          SMTO_ABORTIFHUNG, 10000, &result) &&
      ReadProcessMemory(process, there, &value, sizeof value, nullptr))
    answer = Answer<T>{static_cast<LRESULT>(result), value};
  VirtualFreeEx(process, there, 0, MEM_RELEASE);
  return answer;
}

// The place of each control that shows, in the panel's client area, by its
// identifier: left, top, right, bottom.
using Places = std::map<int, std::vector<LONG>>;
Places ControlPlaces(HWND panel) {
  Places places;
  for (HWND child = GetWindow(panel, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, panel, reinterpret_cast<POINT*>(&r), 2);
    places[GetDlgCtrlID(child)] = {r.left, r.top, r.right, r.bottom};
  }
  return places;
}

bool Inside(const std::vector<LONG>& inner, const std::vector<LONG>& outer) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] &&
         inner[3] <= outer[3];
}
bool Overlap(const std::vector<LONG>& a, const std::vector<LONG>& b) {
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// What is wrong with the window's layout: the panel or a control outside the
// client area, two controls on top of each other, a control across the edge
// of a group box. Spin arrows lie on their field's edge.
std::vector<std::string> LayoutFaults(HWND window) {
  std::vector<std::string> faults;
  RECT client{};
  GetClientRect(window, &client);
  HWND panel = GetDlgItem(window, kPanel1);
  RECT panel_place{};
  GetWindowRect(panel, &panel_place);
  MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&panel_place), 2);
  if (!Inside({panel_place.left, panel_place.top, panel_place.right, panel_place.bottom},
              {0, 0, client.right, client.bottom}))
    faults.push_back("the panel sticks out of the client area");
  const std::vector<LONG> area{0, 0, panel_place.right - panel_place.left,
                               panel_place.bottom - panel_place.top};
  const Places places = ControlPlaces(panel);
  if (places.size() < 30) faults.push_back(std::to_string(places.size()) + " controls only");
  auto box = [](int id) { return id == kGroupBox1 || id == kGroupBox2; };
  for (const auto& [id, place] : places) {
    if (!Inside(place, area)) faults.push_back(std::to_string(id) + " sticks out");
    for (const auto& [other, other_place] : places) {
      if (other <= id || !Overlap(place, other_place)) continue;
      if (other == id + 1 && (id == kSpinEdit1 || id == kSpinEdit2 || id == kSpinEdit3)) continue;
      if (box(id) != box(other) &&
          Inside(box(id) ? other_place : place, box(id) ? place : other_place))
        continue;
      faults.push_back(std::to_string(id) + " and " + std::to_string(other) + " overlap");
    }
  }
  return faults;
}

// The size of what a control shows in the picture apart from its background
// (its most common colour): the extent of a label's text.
SIZE InkSize(const Picture& picture, HWND window, HWND control) {
  RECT frame{}, r{};
  GetWindowRect(window, &frame);
  GetWindowRect(control, &r);
  OffsetRect(&r, -frame.left, -frame.top);
  const RECT whole{0, 0, picture.width, picture.height};
  IntersectRect(&r, &r, &whole);
  auto at = [&](int x, int y) {
    return picture.pixels[static_cast<size_t>(y) * picture.width + x];
  };
  std::map<uint32_t, int> counts;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) ++counts[at(x, y)];
  if (counts.empty()) return {};
  const uint32_t background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  RECT ink{r.right, r.bottom, r.left - 1, r.top - 1};
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (at(x, y) != background) {
        ink.left = std::min<LONG>(ink.left, x);
        ink.top = std::min<LONG>(ink.top, y);
        ink.right = std::max<LONG>(ink.right, x);
        ink.bottom = std::max<LONG>(ink.bottom, y);
      }
  return ink.right < ink.left ? SIZE{} : SIZE{ink.right - ink.left + 1, ink.bottom - ink.top + 1};
}

class SettingsWindowTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           PathOf("Орлен настройка " + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This program is in the build's tests/, the programs in its bin/.
    const fs::path build = PathOf(ProgramFolder()).parent_path().parent_path();
    for (const char* program : {"orlenbridge_gui.exe", "orlenbridge_svc.exe"})
      fs::copy_file(build / "bin" / program, dir_ / program);
    // The tests' Firebird client bridge (tests/fbclient_bridge): the service
    // runs, its sessions report that the database is not there.
    fs::copy_file(build / "fbclient-bridge" / "fbclient.dll", dir_ / "fbclient.dll");
    port_ = testing::FreePort();
    ASSERT_NE(port_, 0);
    // The database is not there, and the exchange server is never reached
    // (the sessions stop before they ask it).
    std::ofstream(dir_ / "orlenbridge.ini", std::ios::binary)
        << "[ZUR_DB]\r\npath=C:\\ZUR\\Base\r\nuser=SYSDBA\r\npassword=SNkXbVFPR5fs\r\n"
        << "[ZUR]\r\ndebug=0\r\nid=Orlenbridge\r\nport=" << port_ << "\r\n"
        << "[EXCHANGE_WEB]\r\nimport_url=https://exchange.example.org/api/users\r\n"
        << "export_url=https://exchange.example.org/api/events\r\nlogin=site-0417\r\n"
        << "import_interval=720\r\nexport_interval=5\r\n";
    // A run that failed may have left the service behind.
    Service(L"-uninstall -silent");
  }

  void TearDown() override {
    if (gui_.hProcess != nullptr) {
      if (WaitForSingleObject(gui_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(gui_.hProcess, 1);
      WaitForSingleObject(gui_.hProcess, 10000);
      CloseHandle(gui_.hThread);
      CloseHandle(gui_.hProcess);
    }
    try {
      if (State() != kServiceStopped) {
        manager_->Stop(kServiceName);
        WaitUntil([&] { return State() != kServiceStopPending; });
      }
    } catch (const ServiceError&) {
      // not installed or not running
    }
    Service(L"-uninstall -silent");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  ProgramOutcome Service(const std::wstring& args) {
    return RunProgram(dir_ / "orlenbridge_svc.exe", args, dir_ / "output.txt");
  }

  int State() { return manager_->Query(kServiceName).state; }
  bool StateIs(int state) {
    try {
      return State() == state;
    } catch (const ServiceError&) {
      return false;
    }
  }

  // Starts the tool on a screen of the test's DPI and gives its window once
  // it is on the screen.
  HWND StartGui() {
    const ScreenDpi dpi(static_cast<DWORD>(GetParam()));
    EXPECT_TRUE(dpi.set()) << "cannot set the DPI";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + (dir_ / "orlenbridge_gui.exe").wstring() + L"\"";
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &gui_)) {
      ADD_FAILURE() << "cannot start orlenbridge_gui.exe: " << SystemErrorText(GetLastError());
      return nullptr;
    }
    HWND window = nullptr;
    WaitUntil([&] {
      window = FindWindowW(kSettingsWindowClass, L"Настройка службы Orlenbridge");
      DWORD owner = 0;
      if (window != nullptr) GetWindowThreadProcessId(window, &owner);
      return owner == gui_.dwProcessId && IsWindowVisible(window);
    });
    return window;
  }

  // Whether the window shows the state and the button's caption of `display`.
  bool Shows(HWND window, const StatusDisplay& display) {
    HWND panel = GetDlgItem(window, kPanel1);
    return ControlText(GetDlgItem(panel, kLabel2)) == display.label &&
           ControlText(GetDlgItem(panel, kButton1)) == display.caption;
  }

  fs::path dir_;
  int port_ = 0;
  PROCESS_INFORMATION gui_{};
  std::unique_ptr<ServiceManager> manager_ = SystemServiceManager();
};

TEST_P(SettingsWindowTest, FollowsTheServiceStartsAndStopsItAndCloses) {
  const int dpi = GetParam();
  HWND window = StartGui();
  ASSERT_NE(window, nullptr) << "no settings window";
  // The form and the two lines of the workers, 567 by 549 pixels at 96 DPI,
  // scaled to the DPI; the whole window on the screen.
  RECT client{}, frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  EXPECT_NEAR(client.right, Scale(567, dpi), 1);
  EXPECT_NEAR(client.bottom, Scale(549, dpi), 1);
  EXPECT_TRUE(frame.left >= 0 && frame.top >= 0 && frame.right <= GetSystemMetrics(SM_CXSCREEN) &&
              frame.bottom <= GetSystemMetrics(SM_CYSCREEN))
      << "the screen is too small for the window";
  EXPECT_EQ(LayoutFaults(window), std::vector<std::string>{});
  // At a DPI the window asks for the size it has at it.
  const auto scaled_size = SendWithStructure(gui_.hProcess, window, WM_GETDPISCALEDSIZE,
                                             static_cast<WPARAM>(dpi), SIZE{});
  ASSERT_TRUE(scaled_size.has_value());
  EXPECT_TRUE(scaled_size->result);
  EXPECT_EQ(scaled_size->value.cx, frame.right - frame.left);
  EXPECT_EQ(scaled_size->value.cy, frame.bottom - frame.top);
  HWND panel = GetDlgItem(window, kPanel1);
  // The settings come from the file beside the program.
  EXPECT_EQ(ControlText(GetDlgItem(panel, kEdit1)), "C:\\ZUR\\Base\\CBASE.FDB");
  EXPECT_EQ(ControlText(GetDlgItem(panel, kSpinEdit3)), std::to_string(port_));
  EXPECT_TRUE(WaitUntil([&] { return Shows(window, kNotInstalledDisplay); }))
      << ControlText(GetDlgItem(panel, kLabel2)).value_or("(busy)");

  // Installed from outside: the next poll shows it.
  ProgramOutcome installed = Service(L"-install -silent");
  ASSERT_EQ(installed.exit_code, 0u) << installed.output;
  EXPECT_TRUE(WaitUntil([&] { return Shows(window, kStoppedDisplay); }))
      << ControlText(GetDlgItem(panel, kLabel2)).value_or("(busy)");

  // The button starts it; the window is busy until it runs. Posted, since the
  // window answers nothing while it waits for the start.
  HWND button = GetDlgItem(panel, kButton1);
  ASSERT_TRUE(PostMessageW(button, BM_CLICK, 0, 0));
  EXPECT_TRUE(WaitUntil([&] { return StateIs(kServiceRunning); }));
  EXPECT_TRUE(WaitUntil([&] { return Shows(window, kRunningDisplay); }))
      << ControlText(GetDlgItem(panel, kLabel2)).value_or("(busy)");
  EXPECT_TRUE(IsWindowEnabled(panel));
  // Under the form, each worker's line follows the state the service
  // published: both fail at the database, which is not there.
  struct Line {
    int id;
    const char* start;
  };
  for (const Line line :
       {Line{kLabel13, "Загрузка пользователей: "}, Line{kLabel14, "Выгрузка событий: "}}) {
    EXPECT_TRUE(WaitUntil([&] {
      const std::string text = ControlText(GetDlgItem(panel, line.id)).value_or("");
      return text.starts_with(line.start) && text.find(" — ошибка: DB:") != std::string::npos;
    })) << ControlText(GetDlgItem(panel, line.id)).value_or("(busy)");
  }

  // The picture for the documentation. A window that never reached the screen
  // would show as one colour.
  Picture picture = TakeSettledPicture(window);
  EXPECT_EQ(picture.width, frame.right - frame.left);
  std::vector<uint32_t> colours = picture.pixels;
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 2);
  const fs::path file =
      PathOf(ProgramFolder()) /
      (dpi == 96 ? "settings-window-windows.png" : "settings-window-windows-144dpi.png");
  EXPECT_TRUE(SavePng(picture, file)) << file;
  // The text in Tahoma of 8 points at the DPI: a label's line, capitals and
  // descenders, about as high as the font's size in pixels.
  const SIZE ink = InkSize(picture, window, GetDlgItem(panel, kLabel1));
  const double points = 8.0 * dpi / 72;
  EXPECT_GT(ink.cy, 0.75 * points);
  EXPECT_LT(ink.cy, 1.1 * points);

  if (dpi == 96) {
    // Moved to a monitor of 144 DPI: the window takes the place the system
    // suggests and lays itself out and writes for that DPI; back on the first
    // monitor it is as it was.
    const Places places = ControlPlaces(panel);
    const LONG border_x = frame.right - frame.left - client.right;
    const LONG border_y = frame.bottom - frame.top - client.bottom;
    const RECT suggested{0, 0, border_x + Scale(567, 144), border_y + Scale(549, 144)};
    ASSERT_TRUE(
        SendWithStructure(gui_.hProcess, window, WM_DPICHANGED, MAKEWPARAM(144, 144), suggested)
            .has_value());
    RECT moved{};
    GetClientRect(window, &moved);
    EXPECT_EQ(moved.right, Scale(567, 144));
    EXPECT_EQ(moved.bottom, Scale(549, 144));
    EXPECT_EQ(LayoutFaults(window), std::vector<std::string>{});
    const SIZE ink_there = InkSize(TakeSettledPicture(window), window, GetDlgItem(panel, kLabel1));
    EXPECT_NEAR(static_cast<double>(ink_there.cx) / ink.cx, 1.5, 0.15);
    EXPECT_NEAR(static_cast<double>(ink_there.cy) / ink.cy, 1.5, 0.2);
    ASSERT_TRUE(SendWithStructure(gui_.hProcess, window, WM_DPICHANGED, MAKEWPARAM(96, 96), frame)
                    .has_value());
    GetClientRect(window, &moved);
    EXPECT_EQ(moved.right, 567);
    EXPECT_EQ(moved.bottom, 549);
    EXPECT_EQ(ControlPlaces(panel), places);
  }

  ASSERT_TRUE(PostMessageW(button, BM_CLICK, 0, 0));
  EXPECT_TRUE(WaitUntil([&] { return StateIs(kServiceStopped); }));
  EXPECT_TRUE(WaitUntil([&] { return Shows(window, kStoppedDisplay); }))
      << ControlText(GetDlgItem(panel, kLabel2)).value_or("(busy)");

  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  ASSERT_EQ(WaitForSingleObject(gui_.hProcess, 10000), WAIT_OBJECT_0) << "the tool did not end";
  DWORD exit_code = 1;
  GetExitCodeProcess(gui_.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Dpi, SettingsWindowTest, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param) + "Dpi";
                         });

}  // namespace
}  // namespace orlen
