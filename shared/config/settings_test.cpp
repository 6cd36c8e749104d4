/*
 * Checks how single settings are read from and written to an ini file, and how a setting's text
 * becomes a 32-bit integer. The file tests put raw bytes on disk, call ReadSetting or WriteSetting
 * on the same path, then compare the value or the exact bytes left behind. Those bytes pin the
 * format: a rewritten file has CR LF line ends even where it was put with bare LF, and untouched
 * lines keep their order. The number rule is a table test without a file.
 */
#include "shared/config/settings.h"
#include "tests/support/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orlen {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, so that mode changes, links and leftovers of one cannot
// reach another. path_ names the ini file inside it, which does not exist until a test puts or
// writes it.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side apart.
    dir_ = fs::temp_directory_path() /
           ("ini_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off may have left a folder of the same name, since process ids come round
    // again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "orlenbridge.ini").string();
  }
  void TearDown() override {
    // UnwritableFolderRaisesWithThePath takes the write right away; without it back, remove_all
    // could not delete what the folder holds.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  // Binary mode leaves the line ends as given. The temporary stream closes at the end of the
  // statement, so the bytes are in the file before the next call reads it.
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Get() { return testing::ReadFile(path_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(IniFile, ReadRules) {
  Put("[zur_db]\r\nPATH=/data\r\nuser=\r\n; comment=1\r\n[ZUR]\nport= 80\nid=   \n"
      "port=9999\n[ZUR_DB]\npassword=second section is ignored\n[OTHER]\nkey=x=y\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"ZUR_DB", "path", "/data"},          // case-insensitive names
      {"ZUR_DB", "user", ""},               // present but empty: not the default
      {"ZUR_DB", "password", "<default>"},  // a repeated section is not read
      {"ZUR_DB", "; comment", "<default>"},
      {"ZUR", "port", "80"},  // blanks around the value dropped, first key wins
      {"ZUR", "id", ""},
      {"ZUR", "debug", "<default>"},  // absent key
      {"NOPE", "path", "<default>"},  // absent section
      {"OTHER", "key", "x=y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadSetting(path_, c.section, c.key, "<default>"), c.expected)
        << c.section << "/" << c.key;
  EXPECT_EQ(ReadSetting((dir_ / "missing.ini").string(), "ZUR", "id", "Orlenbridge"),
            "Orlenbridge");
}

// As the Windows profile-string functions read a file written for them.
TEST_F(IniFile, BlanksAroundTheValueAndOnePairOfEnclosingQuotesAreDropped) {
  // Blanks go first, then one pair of equal quotes: the tabs around " in side " vanish while the
  // blanks within the quotes stay. A lone quote, or two that differ, is no pair and remains part
  // of the value.
  Put("[S]\n"
      "user = SYSDBA\n"
      "login=\"L0042\"\n"
      "url = 'http://x/i' \n"
      "port=\"80 \"\n"
      "blank=\"   \"\n"
      "tabs=\t\" in side \"\t\r\n"
      "inner=\"a\"b\"\n"
      "nested=\"'x'\"\n"
      "empty=''\n"
      "mismatched=\"z'\n"
      "open=\"abc\n"
      "one=\"\n"
      "within=a \"b\" c\n");
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"user", "SYSDBA"},      {"login", "L0042"},     {"url", "http://x/i"}, {"port", "80 "},
      {"blank", "   "},        {"tabs", " in side "},  {"inner", "a\"b"},     {"nested", "'x'"},
      {"empty", ""},           {"mismatched", "\"z'"}, {"open", "\"abc"},     {"one", "\""},
      {"within", "a \"b\" c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadSetting(path_, "S", c.key, "<default>"), c.expected) << c.key;
  // Written as it is: no quotes added, none taken away.
  WriteSetting(path_, "S", "login", "\"L1\"");
  // The line ends on both sides make this match the whole line, so an added quote would show.
  EXPECT_NE(Get().find("\r\nlogin=\"L1\"\r\n"), std::string::npos);
}

TEST_F(IniFile, LongValuesAreCutAt2047Characters) {
  std::string ascii(3000, 'a');
  std::string cyrillic;
  // Two bytes each in UTF-8: 2100 characters make 4200 bytes, of which 2047 characters or 4094
  // bytes may come back. A cut by bytes would end in the middle of a character.
  for (int i = 0; i < 2100; ++i) cyrillic += "Ж";
  Put("[S]\nascii=" + ascii + "\ncyr=" + cyrillic + "\n");
  EXPECT_EQ(ReadSetting(path_, "S", "ascii", ""), std::string(2047, 'a'));
  EXPECT_EQ(ReadSetting(path_, "S", "cyr", "").size(), 2047u * 2);  // characters, not bytes
}

TEST_F(IniFile, WriteCreatesFileWithOwnerOnlyModeAndKeepsOrder) {
  WriteSetting(path_, "ZUR_DB", "path", "/data");
  WriteSetting(path_, "ZUR_DB", "user", "SYSDBA");
  WriteSetting(path_, "ZUR", "debug", "0");
  WriteSetting(path_, "ZUR_DB", "password", "");
  WriteSetting(path_, "EXCHANGE_WEB", "login", "Логин");
  // The section is found whatever its case and keeps its header as it stands, while the key's line
  // takes the new spelling, PATH for path.
  WriteSetting(path_, "zur_db", "PATH", "/other");  // replaces in place
  EXPECT_EQ(Get(),
            "[ZUR_DB]\r\nPATH=/other\r\nuser=SYSDBA\r\npassword=\r\n"
            "[ZUR]\r\ndebug=0\r\n[EXCHANGE_WEB]\r\nlogin=Логин\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A value written empty reads back as empty, not as the default "x".
  EXPECT_EQ(ReadSetting(path_, "ZUR_DB", "password", "x"), "");
}

TEST_F(IniFile, RewriteKeepsModeAndLinesOfOthers) {
  Put("; written by hand\n[ZUR]\nid=A\n\n[EXCHANGE_WEB]\nlogin=L\n");
  // Differs from the 0600 a new file gets, so the check at the end can tell a kept mode from a
  // fresh one.
  chmod(path_.c_str(), 0640);
  // The new key goes after the section's last filled line, ahead of the blank line that parts it
  // from the next section.
  WriteSetting(path_, "ZUR", "port", "7555");
  // CR and LF become one blank each, hence the two blanks in "M  port=1".
  WriteSetting(path_, "EXCHANGE_WEB", "login", "M\r\nport=1");  // no way to smuggle a key in
  EXPECT_EQ(Get(),
            "; written by hand\r\n[ZUR]\r\nid=A\r\nport=7555\r\n\r\n[EXCHANGE_WEB]\r\nlogin=M  "
            "port=1\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A byte-order mark is kept on rewrite: dropping it would bring a second one,
// or a section hidden behind it, to the file's start and change what it says.
TEST_F(IniFile, RewriteKeepsTheByteOrderMark) {
  const std::string mark = "\xEF\xBB\xBF";
  Put(mark + "[ZUR]\nid=A\n");
  WriteSetting(path_, "ZUR", "port", "7555");
  EXPECT_EQ(Get(), mark + "[ZUR]\r\nid=A\r\nport=7555\r\n");

  Put(mark + mark + "[ZUR_DB]\n");  // the second mark makes that line no section
  // With its header hidden behind the second mark the section is not found, so a new one is added
  // at the end, and the read below finds that one.
  WriteSetting(path_, "ZUR_DB", "path", "/data");
  EXPECT_EQ(ReadSetting(path_, "ZUR_DB", "path", "<default>"), "/data");
  EXPECT_EQ(Get(), mark + mark + "[ZUR_DB]\r\n[ZUR_DB]\r\npath=/data\r\n");
}

TEST_F(IniFile, UnwritableFolderRaisesWithThePath) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Read and enter, but no write: the folder can be looked into, yet no file can be created in it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    WriteSetting(path_, "ZUR", "id", "x");
    FAIL() << "no error";
  } catch (const SettingWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path_);
  }
}

TEST_F(IniFile, FolderInPlaceOfFileRaisesWithThePath) {
  fs::create_directories(path_);  // cannot be replaced by a file, even by root
  try {
    WriteSetting(path_, "ZUR", "id", "x");
    FAIL() << "no error";
  } catch (const SettingWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path_);
  }
}

TEST_F(IniFile, SaveGoesThroughASymlinkToItsTarget) {
  fs::create_directories(dir_ / "etc");
  std::ofstream(dir_ / "etc" / "orlenbridge.ini", std::ios::binary) << "[ZUR]\r\nid=A\r\n";
  // A relative target counts from the link's own folder, so this leads to etc/orlenbridge.ini
  // under dir_.
  fs::create_symlink("etc/orlenbridge.ini", path_);
  WriteSetting(path_, "ZUR", "id", "B");
  // A save that put a new file at path_ itself would leave a plain file here and the target with
  // its old id.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Get(), "[ZUR]\r\nid=B\r\n");
}

// The default -7 is the expected value of no valid text, so it always means refused. Blanks may
// lead but not follow, and a tab is refused. Hexadecimal after $, x or 0x may fill all 32 bits, so
// $FFFFFFFF is -1; the size of the value decides, not the number of digits: $000000001 passes,
// $100000000 does not. Decimals must lie within the signed range.
TEST(SettingToInt, Rule) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"80", 80},          {" 80", 80},
      {"80 ", -7},         {"", -7},
      {" ", -7},           {"-5", -5},
      {"+5", 5},           {"$1D83", 7555},
      {"x1d83", 7555},     {"X1D83", 7555},
      {"0x1D83", 7555},    {"0X1d83", 7555},
      {"$FFFFFFFF", -1},   {"$80000000", INT32_MIN},
      {"$100000000", -7},  {"$000000001", 1},
      {"-$1", -1},         {"2147483647", INT32_MAX},
      {"2147483648", -7},  {"-2147483648", INT32_MIN},
      {"-2147483649", -7}, {"abc", -7},
      {"1e3", -7},         {"$", -7},
      {"0x", -7},          {"-", -7},
      {"\t80", -7},        {"0", 0},
      {"00012", 12},       {"99999999999999999999", -7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SettingToInt(c.text, -7), c.expected) << "[" << c.text << "]";
}

}  // namespace
}  // namespace orlen
