/*
 * Checks the history's text form and its search on strings first, then the command and the
 * rotation on files in a temporary folder. Lines that HistoryLine builds from one fixed time go
 * either straight to HistoryLinesAbout or through AppendHistory to disk, and come back as
 * HistoryCommand's captured output or through ReadStampedFile. The rotation limits are set outside
 * any object, so the test that changes them also puts them back.
 */
#include "service/import/history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_stamp.h"
#include "service/journal/journal.h"
#include "service/journal/rotation.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

// One-digit fields show the zero padding ("2027-01-04 09:05:07"); the 123 milliseconds must not
// appear in a line.
const DateTime kTime{2027, 1, 4, 9, 5, 7, 123};

TEST(ImportHistory, LinesForSpreadsheetAndGrep) {
  EXPECT_EQ(HistoryHeader(),
            "\xEF\xBB\xBF\"time\";\"session\";\"kind\";\"personnel number\";\"name\";"
            "\"division\";\"key\";\"hex\";\"other\"\r\n");
  // Quotes inside a field are doubled. The key is written twice, in decimal and in hex: 1234 is
  // 0x4D2, padded to "000004D2".
  EXPECT_EQ(HistoryLine(kTime, 12, {kKeyMoved, "T1", "Иванов Иван", "Склад \"Юг\"", 1234, "#T2"}),
            "\"2027-01-04 09:05:07\";\"12\";\"key moved\";\"T1\";\"Иванов Иван\";"
            "\"Склад \"\"Юг\"\"\";\"1234\";\"000004D2\";\"#T2\"\r\n");
  // CR and LF each become a space, hence two between A and B, which keeps a change on one line.
  // The ";" needs no change within quotes, and key 0 leaves both key columns empty.
  EXPECT_EQ(
      HistoryLine(kTime, 1, {kUserAdded, "T;1", "A\r\nB", "D", 0, ""}),
      "\"2027-01-04 09:05:07\";\"1\";\"user added\";\"T;1\";\"A  B\";\"D\";\"\";\"\";\"\"\r\n");
}

TEST(ImportHistory, LinesAboutOnePersonOrKey) {
  const std::string text = HistoryHeader() +
                           HistoryLine(kTime, 1, {kKeyStored, "T1", "A", "D", 1234, ""}) +
                           HistoryLine(kTime, 2, {kKeyMoved, "T2", "B", "D", 1234, "#T1"}) +
                           HistoryLine(kTime, 2, {kUserRenamed, "T1", "A2", "D", 0, "A"}) +
                           HistoryLine(kTime, 3, {kKeyRemoved, "T3", "C", "D", 99, ""}) +
                           HistoryLine(kTime, 3, {kUserAdded, "T;1", "E", "D", 0, ""});
  // The empty search must find nothing although several lines have an empty last field, and "time"
  // stands only in the header.
  struct Case {
    const char* what;
    size_t lines;
  } cases[] = {
      {"T1", 3},  // stored, moved away, renamed
      {"#T1", 3},      {"T2", 1}, {"1234", 2}, {"4d2", 2},
      {"000004D2", 2}, {"99", 1}, {"63", 1},  // 99 is 0x63
      {"T;1", 1},      {"T4", 0}, {"", 0},     {"time", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HistoryLinesAbout(text, c.what).size(), c.lines) << c.what;
}

}  // namespace
}  // namespace orlen

namespace orlen {
namespace {

// The command prints the header and one person's or one key's lines, the
// rotated copy's first; a file without any gives 1, no file 2.
TEST(ImportHistory, CommandPrintsTheLinesAbout) {
  testing::TempDir folder;
  const std::string dir = folder / "";
  // Has to come before the first append, which creates a file.
  EXPECT_EQ(HistoryCommand(dir, "T1"), 2);
  AppendHistory(dir + kHistoryFileName + ".1",
                HistoryLine(kTime, 1, {kKeyStored, "T1", "A", "D", 1234, ""}));
  AppendHistory(dir + kHistoryFileName,
                HistoryLine(kTime, 2, {kKeyMoved, "T2", "B", "D", 1234, "#T1"}) +
                    HistoryLine(kTime, 2, {kUserAdded, "T3", "C", "D", 0, ""}));
  // T1 is found in the second file only through "#T1" in its last column. The header comes once
  // for both files, without the byte order mark, and not at all when nothing matches.
  struct Case {
    const char* what;
    int status;
    std::string out;
  } cases[] = {
      {"T1", 0,
       "\"time\";\"session\";\"kind\";\"personnel number\";\"name\";\"division\";\"key\";"
       "\"hex\";\"other\"\n"
       "\"2027-01-04 09:05:07\";\"1\";\"key "
       "stored\";\"T1\";\"A\";\"D\";\"1234\";\"000004D2\";\"\"\n"
       "\"2027-01-04 09:05:07\";\"2\";\"key moved\";\"T2\";\"B\";\"D\";\"1234\";\"000004D2\";"
       "\"#T1\"\n"},
      {"T9", 1, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HistoryCommand(dir, c.what), c.status) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.what;
  }
  // A new file starts with the header, and only a new one.
  std::string text;
  FileStamp stamp;
  ReadStampedFile(
      dir + kHistoryFileName,
      [&](std::string_view b, bool start) {
        if (start) text.clear();
        text.append(b);
      },
      stamp);
  EXPECT_TRUE(text.starts_with(HistoryHeader()));
  // The header's own "time" starts at offset 3, after the three-byte mark, so a hit from 10 on
  // would be a second header.
  EXPECT_EQ(text.find("\"time\"", 10), std::string::npos);
}

// Where the journal rotates by size, the history goes aside at that size too;
// the command still finds a person's lines in the old file, and every line is
// kept, each file starting with the header.
TEST(ImportHistory, RotatesWithTheJournalsSizeAndTheCommandReadsTheOldFile) {
  testing::TempDir folder;
  const std::string dir = folder / "";
  const std::string path = dir + kHistoryFileName;
  SetJournalRotation(400, 10);
  for (int session = 1; session <= 6; ++session)
    AppendHistory(path, HistoryLine(kTime, session,
                                    {kKeyStored, "T" + std::to_string(session), "A", "D",
                                     1000 + session, ""}));
  // Reset before the first ASSERT, which would leave the test early and let the limit reach later
  // tests.
  SetJournalRotation(0, 0);
  ASSERT_TRUE(std::filesystem::exists(RotatedName(path, 1)));
  int lines = 0;
  for (int n = 0; n <= 10; ++n) {
    const std::string file = n == 0 ? path : RotatedName(path, n);
    if (!std::filesystem::exists(file)) continue;
    std::string text;
    FileStamp stamp;
    ReadStampedFile(
        file,
        [&](std::string_view b, bool start) {
          if (start) text.clear();
          text.append(b);
        },
        stamp);
    EXPECT_TRUE(text.empty() || text.starts_with(HistoryHeader())) << file;
    for (size_t at = text.find("\"key stored\""); at != std::string::npos;
         at = text.find("\"key stored\"", at + 1))
      ++lines;
  }
  EXPECT_EQ(lines, 6);
  // The first lines went aside once: the command reads them there.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(HistoryCommand(dir, "T1"), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("\"T1\""), std::string::npos);
}

}  // namespace
}  // namespace orlen
