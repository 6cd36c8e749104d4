// orlenbridge_gui itself, started from a folder of its own on a private X
// server (Xvfb): its window appears with its caption and fixed size.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using orlen::testing::Process;
using orlen::testing::ProcessOptions;
using orlen::testing::ReadFile;

// One child of the root window, as far as the server could tell. The size limits stay 0 when the
// window's hints do not give them.
struct TopWindow {
  std::string title;
  int width, height;
  bool viewable;
  uint32_t min_width, min_height, max_width, max_height;
};

// WM_NORMAL_HINTS flags (ICCCM): minimum and maximum size given.
constexpr uint32_t kMinSize = 1 << 4;
constexpr uint32_t kMaxSize = 1 << 5;

// Looks up the number the server gives the name, creating it if no client has used it yet (the 0
// is only_if_exists). A failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return atom;
}

// Reads a property from its start, at most 1024 units of 4 bytes. A caller wanting a string passes
// text and gets the raw bytes; one wanting numbers uses the returned words. A property that is
// absent or of another type leaves both empty.
std::vector<uint32_t> Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                               xcb_atom_t type, std::string* text) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr);
  std::vector<uint32_t> words;
  if (r != nullptr) {
    const int len = xcb_get_property_value_length(r);
    const auto* data = static_cast<const char*>(xcb_get_property_value(r));
    if (text != nullptr) text->assign(data, static_cast<size_t>(len));
    // In xcb items of format 32 are packed 4-byte values, so 72 bytes make 18 words.
    if (r->format == 32)
      words.assign(reinterpret_cast<const uint32_t*>(data),
                   reinterpret_cast<const uint32_t*>(data) + len / 4);
  }
  free(r);
  return words;
}

// Lists only the direct children of the first screen's root. That is enough here because the test
// starts no window manager, which could put the tool's window inside a frame of its own.
std::vector<TopWindow> TopWindows(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t net_wm_name = Atom(c, "_NET_WM_NAME"), utf8 = Atom(c, "UTF8_STRING");
  std::vector<TopWindow> windows;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    TopWindow t{};
    Property(c, children[i], net_wm_name, utf8, &t.title);
    std::vector<uint32_t> hints =
        Property(c, children[i], XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, nullptr);
    // Word 0 holds the flags, words 5 and 6 the minimum size, 7 and 8 the maximum, so nine words
    // are needed before any is read.
    if (hints.size() >= 9) {
      if (hints[0] & kMinSize) {
        t.min_width = hints[5];
        t.min_height = hints[6];
      }
      if (hints[0] & kMaxSize) {
        t.max_width = hints[7];
        t.max_height = hints[8];
      }
    }
    // A window may vanish after the tree was read; its replies are then null and its fields keep
    // their zeros.
    if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr)) {
      t.width = g->width;
      t.height = g->height;
      free(g);
    }
    if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]),
                                                  nullptr)) {
      t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
    }
    windows.push_back(t);
  }
  free(tree);
  return windows;
}

TEST(GuiOnX11, WindowOpensOnARealDisplay) {
  const char* bin = std::getenv("ORLEN_BIN");
  ASSERT_NE(bin, nullptr);
  fs::path dir = fs::temp_directory_path() /
                 ("gui_x11_" + std::to_string(getpid()) + "_WindowOpensOnARealDisplay");
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The tool reads the configuration of its own folder.
  fs::copy_file(fs::path(bin) / "orlenbridge_gui", dir / "orlenbridge_gui");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool starts.
  std::ofstream(dir / "orlenbridge.ini") << "[ZUR_DB]\r\npath=/srv/zur\r\n[ZUR]\r\nport=8080\r\n";

  // Xvfb picks a free display number itself and writes it, ended by a newline, to the descriptor
  // given with -displayfd once it accepts clients.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Both end on SIGTERM, so that Xvfb removes its lock and socket.
  const std::string xvfb_log = dir / "xvfb.log", gui_log = dir / "gui.log";
  std::optional<Process> xvfb;
  xvfb.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                        "-screen", "0", "1024x768x24"},
               xvfb_log, xvfb_log,
               ProcessOptions{.append = true, .pass_fd = fds[1], .end_signal = SIGTERM});
  // With this copy of the write end left open, the read below would never meet the end of the pipe
  // if Xvfb died early, and the test would hang.
  close(fds[1]);
  std::string display;
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
  close(fds[0]);
  ASSERT_FALSE(display.empty()) << ReadFile(dir / "xvfb.log");
  display = ":" + display;

  std::optional<Process> gui;
  gui.emplace(std::vector<std::string>{(dir / "orlenbridge_gui").string()}, gui_log, gui_log,
              ProcessOptions{.env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"},
                             .append = true,
                             .end_signal = SIGTERM});

  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  std::optional<TopWindow> found;
  // Each try lists the windows afresh, since the tool's window may not be mapped yet. It also
  // stops when the tool has exited, so that a crash is reported with its log at once.
  orlen::testing::WaitUntil([&] {
    for (const TopWindow& w : TopWindows(c))
      if (w.viewable && w.title == "Настройка службы Orlenbridge") found = w;
    return found || !gui->Running();
  });
  xcb_disconnect(c);
  EXPECT_TRUE(gui->Running()) << ReadFile(dir / "gui.log");
  ASSERT_TRUE(found.has_value()) << ReadFile(dir / "gui.log");
  EXPECT_EQ(found->width, 567);
  EXPECT_EQ(found->height, 549);
  // Fixed size: the window manager is told it cannot be resized.
  EXPECT_EQ(found->min_width, 567u);
  EXPECT_EQ(found->max_width, 567u);
  EXPECT_EQ(found->min_height, 549u);
  EXPECT_EQ(found->max_height, 549u);

  // The tool ends before the server it is connected to, and both before the folder with their logs
  // is removed.
  gui.reset();
  xvfb.reset();
  fs::remove_all(dir);
}

}  // namespace
