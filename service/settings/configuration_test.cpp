/*
 * Pins how text from the ini file becomes settings in force, above all where it is empty,
 * malformed or out of range. The port and proxy rules are called directly with text, while the
 * journal and dump bounds go through a real file and ReadConfiguration.
 */
#include "service/settings/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process_id.h"
#include "platform/program_folder.h"

namespace orlen {
namespace {

// "$1D84" is hexadecimal for 7556, one off the default, so a fallback would show. 70000 must be
// refused before narrowing to 16 bits, which would turn it into the acceptable 4464. A leading
// space is accepted, a trailing one is not.
TEST(StatsPortFromSetting, Rule) {
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {{"1024", 1024}, {"49151", 49151}, {" 8080", 8080}, {"$1D84", 7556},
               {"1023", 7555}, {"49152", 7555},  {"80", 7555},    {"70000", 7555},
               {"-5", 7555},   {"abc", 7555},    {"", 7555},      {"8080 ", 7555}};
  for (const auto& c : cases) EXPECT_EQ(StatsPortFromSetting(c.text), c.port) << c.text;
}

// "Proxy:3128" keeps its capital: lower case serves only to recognise the two keywords.
TEST(ProxyFromSetting, NoneByDefaultSystemOrAnAddress) {
  struct Case {
    const char* text;
    const char* proxy;
  } cases[] = {{"", "none"},
               {"  ", "none"},
               {"None", "none"},
               {" SYSTEM ", "system"},
               {"http://proxy.example.org:3128 ", "http://proxy.example.org:3128"},
               {"Proxy:3128", "Proxy:3128"}};
  for (const auto& c : cases) EXPECT_EQ(ProxyFromSetting(c.text), c.proxy) << c.text;
}

// The bounds on the journal and the dumps, set only by editing the file.
TEST(ReadConfiguration, JournalAndDumpBounds) {
  const std::filesystem::path ini = std::filesystem::temp_directory_path() /
                                    ("orlen-bounds-" + std::to_string(CurrentProcessId()) + ".ini");
  struct Case {
    const char* zur;
    int32_t max_mb, files, days;
  } cases[] = {
      {"", kDefaultJournalMaxMb, 10, 14},
      {"log_max_size=25\nlog_files=3\ndump_days=30\n", 25, 3, 30},
      {"log_max_size=0\nlog_files=0\ndump_days=0\n", 0, 0, 0},  // off
      {"log_max_size=-1\nlog_files=x\ndump_days=-7\n", kDefaultJournalMaxMb, 10, 14},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read; opening it again empties the file of the previous case.
    std::ofstream(ini) << "[ZUR]\n" << c.zur;
    const StartSettings s = ReadConfiguration(ini.string()).settings;
    EXPECT_EQ(s.log_max_size, c.max_mb) << c.zur;
    EXPECT_EQ(s.log_files, c.files) << c.zur;
    EXPECT_EQ(s.dump_days, c.days) << c.zur;
  }
  std::filesystem::remove(ini);
}

}  // namespace
}  // namespace orlen
