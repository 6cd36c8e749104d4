// Windows: orlenbridge.ini in the ANSI code page, as the profile-string
// functions and the files of existing installations have it, in a folder
// named in Cyrillic. The Wine prefix of the tests runs with code page 1251.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/program_folder.h"
#include "shared/config/settings.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

class AnsiIniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 1251u) << "the tests expect the Russian ANSI code page";
    dir_ = fs::temp_directory_path() / PathOf("настройки " + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::u8string name = (dir_ / "orlenbridge.ini").u8string();
    file_.assign(name.begin(), name.end());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const std::string& bytes) { std::ofstream(PathOf(file_), std::ios::binary) << bytes; }
  std::string Get() { return testing::ReadFile(PathOf(file_)); }

  fs::path dir_;
  std::string file_;  // UTF-8
};

TEST_F(AnsiIniFile, ReadAndWrittenInTheCodePage) {
  // "; Базы" and "path=C:\Базы" in Windows-1251, as a site's file has them.
  Put("; \xC1\xE0\xE7\xFB\r\n[ZUR_DB]\r\npath=C:\\\xC1\xE0\xE7\xFB\r\n");
  EXPECT_EQ(ReadSetting(file_, "ZUR_DB", "path", ""), "C:\\Базы");

  WriteSetting(file_, "ZUR_DB", "user", "Оператор");
  WriteSetting(file_, "ZUR", "id", "Орлен 日");  // what the code page lacks becomes '?'
  EXPECT_EQ(Get(),
            "; \xC1\xE0\xE7\xFB\r\n[ZUR_DB]\r\npath=C:\\\xC1\xE0\xE7\xFB\r\n"
            "user=\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0\r\n[ZUR]\r\nid=\xCE\xF0\xEB\xE5\xED ?\r\n");
  EXPECT_EQ(ReadSetting(file_, "ZUR_DB", "user", ""), "Оператор");
  EXPECT_EQ(ReadSetting(file_, "ZUR", "id", ""), "Орлен ?");
}

TEST_F(AnsiIniFile, AFileWithAUtf8MarkStaysUtf8) {
  Put("\xEF\xBB\xBF[ZUR_DB]\r\npath=C:\\Базы\r\n");
  EXPECT_EQ(ReadSetting(file_, "ZUR_DB", "path", ""), "C:\\Базы");
  WriteSetting(file_, "ZUR_DB", "user", "Оператор");
  EXPECT_EQ(Get(), "\xEF\xBB\xBF[ZUR_DB]\r\npath=C:\\Базы\r\nuser=Оператор\r\n");
}

}  // namespace
}  // namespace orlen
