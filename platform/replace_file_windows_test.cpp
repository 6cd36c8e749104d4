// Windows: the bytes as given, UTF-16 paths, and the access list standing in
// for the file mode.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on
// <windows.h> names the system's own ReplaceFileW so.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_stamp.h"
#include "platform/replace_file.h"
#include "platform/wide_text_windows.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The access list of a file in the system's own notation ("D:P(A;;FA;;;BA)").
std::wstring AccessList(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return L"(none)";
  wchar_t* text = nullptr;
  std::wstring out = L"(unreadable)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine keeps no access lists on files (it maps them to Unix modes and reads
// them back from the modes), so there the list is not checked.
void ExpectAccessList(const fs::path& file, const std::wstring& expected) {
  if (RunningUnderWine()) return;
  EXPECT_EQ(AccessList(file), expected);
}

class ReplaceFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder named in Cyrillic, which no narrow path reaches in
    // every code page.
    dir_ = fs::temp_directory_path() /
           (L"Орленбридж " + std::to_wstring(GetCurrentProcessId()) + L" " +
            Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = dir_ / L"orlenbridge.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Utf8(const fs::path& p) const { return WideToUtf8(p.wstring()); }
  std::vector<std::wstring> Files() const {
    std::vector<std::wstring> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  fs::path dir_, ini_;
};

TEST_F(ReplaceFileWindowsTest, NewFileIsForAdministratorsAndTheServiceOnly) {
  // Line ends and a zero byte go out as they are: no text mode.
  const char bytes[] = "[ZUR]\r\nid=\xD0\x90\n\0x";
  const std::string first(bytes, sizeof bytes - 1);
  ASSERT_TRUE(ReplaceFile(Utf8(ini_), first));
  EXPECT_EQ(ReadFile(ini_), first);
  ExpectAccessList(ini_, L"D:P(A;;FA;;;BA)(A;;FA;;;SY)");

  ASSERT_TRUE(ReplaceFile(Utf8(ini_), "second"));
  EXPECT_EQ(ReadFile(ini_), "second");
  ExpectAccessList(ini_, L"D:P(A;;FA;;;BA)(A;;FA;;;SY)");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"orlenbridge.ini"});
}

TEST_F(ReplaceFileWindowsTest, ExistingFileKeepsItsAccessList) {
  // As a site may have set it: users may read.
  const wchar_t* site = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(site, SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES security{sizeof security, sd, FALSE};
  HANDLE h = CreateFileW(ini_.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(sd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ExpectAccessList(ini_, site);

  ASSERT_TRUE(ReplaceFile(Utf8(ini_), "new"));
  EXPECT_EQ(ReadFile(ini_), "new");
  ExpectAccessList(ini_, site);
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"orlenbridge.ini"});
}

TEST_F(ReplaceFileWindowsTest, FailuresLeaveEverythingAsItWas) {
  fs::create_directories(dir_ / L"папка");
  for (const fs::path& target : {dir_ / L"папка", dir_ / L"нет" / L"x.ini"})
    EXPECT_FALSE(ReplaceFile(Utf8(target), "x")) << Utf8(target);
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"папка"});
  EXPECT_TRUE(fs::is_empty(dir_ / L"папка"));
}

// The service's state: replaced at every change while others read it, as
// "-status" and the settings tool do, a moment at a time. Each reading (with
// the sharing the readers of the service use) gets one whole version, and
// neither a reading nor a replacement fails for the other: a replacement
// waits for the reader to let go.
TEST_F(ReplaceFileWindowsTest, ReadersGetWholeVersionsWhileItIsReplaced) {
  const std::string path = Utf8(dir_ / L"status.json");
  const ReplaceOptions state{.readable_by_all = true, .durable = false};
  auto version = [](int i) { return std::to_string(i) + ":" + std::string(i % 5000, 'x') + "."; };
  ASSERT_TRUE(ReplaceFile(path, version(0), state));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0}, unreadable{0};
  std::thread reader([&] {
    while (!done) {
      std::string text;
      FileStamp stamp;
      const std::error_code error = ReadStampedFile(
          path,
          [&text](std::string_view block, bool start) {
            if (start) text.clear();
            text.append(block);
          },
          stamp);
      ++reads;
      if (error) {
        ++unreadable;
        continue;
      }
      const size_t colon = text.find(':');
      if (colon == std::string::npos || text != version(std::stoi(text.substr(0, colon)))) ++torn;
      Sleep(1);
    }
  });
  int failed = 0;
  for (int i = 1; i <= 200; ++i) failed += !ReplaceFile(path, version(i), state);
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(unreadable, 0);
  EXPECT_GT(reads, 10);
  EXPECT_EQ(ReadFile(dir_ / L"status.json"), version(200));
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"status.json"});
}

}  // namespace
}  // namespace orlen
