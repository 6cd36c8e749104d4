/*
 * Checks the journal against real files in a temporary folder made for each fixture test. The
 * fixture points the process-wide journal folder there and switches debug off; the tests write
 * through the public functions and read the files back, splitting them at CRLF and cutting off the
 * time stamp with a regular expression. That expression expects the fixed stamp form, so these
 * tests must run where no regional formats apply. The threaded tests number each writer's lines,
 * which shows loss, repetition and reordering alike.
 */
#include "service/journal/journal.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Splits at CRLF pairs only, so a lone CR or LF stays inside its line and shows up in the
// comparison. After the loop start is just past the last CRLF; anything left there is an
// unfinished line and fails the test.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "text after the last CRLF";
  return lines;
}

// Keeps the permission bits and drops the file type. The structure starts zeroed, so a failed stat
// yields 0, which no expected mode equals.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The journal's line in the fixed form used without regional formats.
const std::regex kLine(R"(\[\d\d\.\d\d\.\d{4}( \d{1,2}:\d\d:\d\d)?\](.*))");

// Group 2 is the text after the stamp; group 1, the time, is optional because a line stamped at
// exactly midnight has none. A line of the wrong shape fails the expectation and yields an empty
// string.
std::string Message(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
  return m[2];
}

// The process number and the test name in the folder's name keep test programs running side by
// side apart. The journal folder stays set after a test, so each SetUp must set it anew.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-journal-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetJournalFolder(dir_.string() + "/");
    SetDebugMode(false);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Log() const { return dir_ / "orlenbridge.log"; }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& line : Lines(ReadFile(Log()))) out.push_back(Message(line));
    return out;
  }

  fs::path dir_;
};

TEST(FormatLogTimestamp, FixedFormWithoutRegionalSettings) {
  EXPECT_EQ(FormatLogTimestamp(2026, 12, 13, 2, 5, 9, 0), "13.12.2026 2:05:09");
  EXPECT_EQ(FormatLogTimestamp(2026, 1, 2, 23, 59, 59, 999), "02.01.2026 23:59:59");
  EXPECT_EQ(FormatLogTimestamp(2026, 12, 13, 0, 0, 0, 0), "13.12.2026");
  // One millisecond past midnight is enough to bring the time back, although the stamp itself
  // shows no milliseconds.
  EXPECT_EQ(FormatLogTimestamp(2026, 12, 13, 0, 0, 0, 1), "13.12.2026 0:00:00");
}

TEST_F(JournalTest, LineShapeTrimAndLineBreaks) {
  MainLog("[Main][INFO]Service STOPPED");
  MainLog(" \t  padded\t \r\n");
  // CR and LF are replaced one for one, so this pair leaves two blanks, "a  b", while the single
  // breaks of the next call leave one each.
  MainLog("a\r\nb");
  MainLog("x\ry\nz");
  MainLog("   \t\r\n");  // nothing left after trimming
  MainLog("");
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"[Main][INFO]Service STOPPED", "padded", "a  b", "x y z"}));
  std::string text = ReadFile(Log());
  EXPECT_EQ(text[0], '[') << "no byte-order mark";
  EXPECT_EQ(Mode(Log()), 0640u);
}

TEST_F(JournalTest, DebugLinesOnlyInDebugMode) {
  MainLog("[ExImportThread][DEBUG]hidden", true);
  // The debug check comes before any file work, so a dropped line does not even create the
  // journal.
  EXPECT_FALSE(fs::exists(Log()));
  SetDebugMode(true);
  MainLog("[ExImportThread][DEBUG]shown", true);
  MainLog("[ExImportThread][INFO]plain");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"[ExImportThread][DEBUG]shown",
                                                  "[ExImportThread][INFO]plain"}));
}

TEST_F(JournalTest, DeletedJournalIsCreatedAgain) {
  MainLog("first");
  fs::remove(Log());
  MainLog("second");
  EXPECT_EQ(Messages(), std::vector<std::string>{"second"});
}

TEST_F(JournalTest, TwoThreadsWriteWholeLines) {
  auto writer = [](const std::string& who) {
    for (int i = 0; i < 1000; ++i) MainLog("[" + who + "][INFO]entry " + std::to_string(i));
  };
  std::thread a(writer, "ExImportThread"), b(writer, "ExExportThread");
  a.join();
  b.join();
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 2000u);
  // The next number expected from each writer. The two may interleave freely, but a lost, repeated
  // or swapped line breaks its own writer's count.
  int next[2] = {0, 0};
  for (const auto& m : messages) {
    int who = m.starts_with("[ExImportThread]") ? 0 : 1;
    EXPECT_EQ(m, std::string(who ? "[ExExportThread]" : "[ExImportThread]") + "[INFO]entry " +
                     std::to_string(next[who]++));
  }
}

// Rotation by renaming, as logrotate does it, while two threads write: every
// line is in one of the files, whole, and each writer's lines keep their order.
TEST_F(JournalTest, RotationByRenamingLosesNoLine) {
  std::atomic<bool> done{false};
  int rotations = 0;
  std::thread rotator([&] {
    while (!done) {
      std::error_code ignored;
      // Fails harmlessly while no journal exists, before the first line or right after a rename.
      // The counter has gone up by then, so the numbers of the copies can have gaps, which the
      // reading loop skips.
      fs::rename(Log(), dir_ / ("orlenbridge.log." + std::to_string(++rotations)), ignored);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto writer = [](const std::string& who) {
    for (int i = 0; i < 2000; ++i) MainLog("[" + who + "][INFO]entry " + std::to_string(i));
  };
  std::thread a(writer, "ExImportThread"), b(writer, "ExExportThread");
  a.join();
  b.join();
  // Set only after both writers are done, so that renaming goes on for as long as they write. The
  // join that follows must come before rotations is read, because that counter is a plain int.
  done = true;
  rotator.join();

  // Oldest first: the rotated copies in the order they were made, then the journal.
  std::vector<std::string> messages;
  int files = 0;
  for (int n = 1; n <= rotations + 1; ++n) {
    const fs::path file = n <= rotations ? dir_ / ("orlenbridge.log." + std::to_string(n)) : Log();
    if (!fs::exists(file)) continue;
    ++files;
    for (const auto& line : Lines(ReadFile(file))) messages.push_back(Message(line));
  }
  // More than two files means at least two renamed copies beside the journal, or three copies
  // without it.
  EXPECT_GT(files, 2) << "no rotation happened while the threads wrote";
  ASSERT_EQ(messages.size(), 4000u);
  int next[2] = {0, 0};
  for (const auto& m : messages) {
    int who = m.starts_with("[ExImportThread]") ? 0 : 1;
    EXPECT_EQ(m, std::string(who ? "[ExExportThread]" : "[ExImportThread]") + "[INFO]entry " +
                     std::to_string(next[who]++));
  }
}

TEST_F(JournalTest, FileErrorsAreRaisedAndReleaseTheLock) {
  // A folder cannot be opened for appending, whoever runs the test, whereas missing permissions
  // would not stop root.
  fs::create_directory(Log());  // the journal's name is taken by a folder
  EXPECT_THROW(MainLog("lost"), std::runtime_error);
  fs::remove(Log());
  MainLog("after");  // would hang if the lock had stayed held
  EXPECT_EQ(Messages(), std::vector<std::string>{"after"});
}

// What a worker's loop reads: the failure of this thread's last line, once,
// and nothing of another thread's.
TEST_F(JournalTest, AFailedLineIsKeptForItsThreadUntilTaken) {
  // Drops a failure that an earlier test may have left on this thread, such as the one in
  // FileErrorsAreRaisedAndReleaseTheLock, which never takes it.
  TakeJournalFailure();
  fs::create_directory(Log());
  EXPECT_THROW(MainLog("lost"), JournalError);
  std::thread([] { EXPECT_EQ(TakeJournalFailure(), std::nullopt); }).join();
  const std::optional<std::string> failure = TakeJournalFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("orlenbridge.log"), std::string::npos) << *failure;
  EXPECT_EQ(TakeJournalFailure(), std::nullopt);
  fs::remove(Log());
  MainLog("after");
  EXPECT_EQ(TakeJournalFailure(), std::nullopt);
}

TEST_F(JournalTest, PathsOf248CharactersAreRefused) {
  // folder + "orlenbridge.log" (15 characters): 247 characters are fine, 248 are not.
  std::string base = dir_.string() + "/";
  // The folder's name is a run of "d" and one digit; the two ones subtracted stand for that digit
  // and the slash after it. With a base of 40 characters and a total of 247 that gives 190
  // letters: 40 + 190 + 1 + 1 + 15 = 247.
  for (size_t total : {247u, 248u}) {
    fs::path folder =
        base + std::string(total - 15 - base.size() - 1 - 1, 'd') + std::to_string(total % 10);
    fs::create_directories(folder);
    SetJournalFolder(folder.string() + "/");
    ASSERT_EQ((folder / "orlenbridge.log").string().size(), total);
    if (total < 248) {
      EXPECT_NO_THROW(MainLog("fits"));
    } else {
      EXPECT_THROW(MainLog("too long"), std::runtime_error);
      EXPECT_FALSE(fs::exists(folder / "orlenbridge.log"));
    }
  }
}

TEST_F(JournalTest, DumpFilesOneLinePerTextAppended) {
  // The outer blanks go and the CRLF inside becomes two blanks, hence the expected "{"a":  1}".
  JSONDumper("  {\"a\":\r\n1}  ", true);
  JSONDumper("{\"b\":2}", true);
  JSONDumper("{\"r\":0}", false);
  JSONDumper("   ", true);  // no file for an empty text
  std::vector<std::string> tx_lines, rx_lines;
  const std::regex name(R"((tx|rx)_\d{14}\.json)");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    std::string file = entry.path().filename().string();
    ASSERT_TRUE(std::regex_match(file, name)) << file;
    EXPECT_EQ(Mode(entry.path()), 0640u);
    auto& into = file.starts_with("tx_") ? tx_lines : rx_lines;
    for (const auto& l : Lines(ReadFile(entry.path()))) into.push_back(l);
  }
  // Both tx texts go to one file unless the second changed between the calls.
  EXPECT_EQ(tx_lines, (std::vector<std::string>{"{\"a\":  1}", "{\"b\":2}"}));
  EXPECT_EQ(rx_lines, std::vector<std::string>{"{\"r\":0}"});
}

TEST_F(JournalTest, ServiceFilesAreReplacedAndNotWorldReadable) {
  fs::path file = dir_ / "last_import.json";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // call. It is longer than the new one, so a write without truncation would leave its tail
  // behind.
  std::ofstream(file) << "older and longer";
  // Starts from a wider mode to show that replacing a file also narrows the permissions it already
  // had, not just those of a newly created one.
  fs::permissions(file, fs::perms(0644));
  WriteServiceFile("last_import.json", "{\"d\":[]}");
  EXPECT_EQ(ReadFile(file), "{\"d\":[]}");
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_THROW(WriteServiceFile("../escape.json", "x"), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.json"));
}

TEST(ProcessValues, ExchangeIdAndDebugMode) {
  SetExchangeId("Site 7");
  EXPECT_EQ(ExchangeId(), "Site 7");
  SetDebugMode(true);
  EXPECT_TRUE(DebugMode());
  // Debug mode is process-wide, so it is switched off again for whatever runs next.
  SetDebugMode(false);
  EXPECT_FALSE(DebugMode());
  std::lock_guard lock(ConnectLock());  // a plain lock any worker can take
}

}  // namespace
}  // namespace orlen
