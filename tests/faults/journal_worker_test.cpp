// A journal that cannot be written, with the workers in-process on a test
// clock (so that minutes of their loop pass in moments), the database served
// by the Firebird server and the exchange simulator as its own process. A
// broken journal must cost its lines and nothing else: no request every
// 100 ms, no dropped connection, no event skipped, no thread ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "demo/site.h"
#include "service/db/session.h"
#include "service/db/test_support.h"
#include "service/export/export_thread.h"
#include "service/import/import_thread.h"
#include "service/journal/journal.h"
#include "service/worker/test_clock.h"
#include "service/worker/worker_loop.h"
#include "tests/faults/fault_support.h"
#include "tests/support/journal.h"
#include "tests/support/sim_process.h"

namespace orlen::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The journal's lines, time stamps cut off.
Rows JournalLines(const std::string& folder) {
  return testing::JournalMessages(folder + "orlenbridge.log");
}

size_t CountPrefix(const Rows& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

size_t CountText(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The database goes through the server, so that nothing of it is written by
// this process (one test limits the size of the files it writes).
class BrokenJournal : public DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    if (IsSkipped()) return;
    SetExchangeId("Orlenbridge");
    sim_dir_ = std::make_unique<testing::TempDir>();
    control_ = (*sim_dir_) / "control";
    events_ = (*sim_dir_) / "events.jsonl";
    testing::WriteFile((*sim_dir_) / "users.json",
                       testing::ReadFile(demo::DataFolder() + "/users.json"));
  }

  void TearDown() override {
    if (worker_) Stop();
    SetDebugMode(false);
  }

  void StartSim(const std::string& faults) {
    SetFaults(faults);
    sim_ = std::make_unique<testing::SimProcess>(
        *sim_dir_,
        std::vector<std::string>{"--port", "0", "--verbose", "--users", (*sim_dir_) / "users.json",
                                 "--events", events_, "--control", control_});
    ASSERT_GT(sim_->Port(), 0) << sim_->Stderr();
  }
  void SetFaults(const std::string& faults) { testing::WriteFile(control_, faults); }

  WorkerSettings Settings(const std::string& path) { return WorkerSettingsFor(sim_->Url(path)); }

  // MainLog cannot open a folder in place of the journal, whoever runs it.
  void BreakJournal() { fs::create_directory(journal_ + "orlenbridge.log"); }
  void MendJournal() { fs::remove(journal_ + "orlenbridge.log"); }

  // Moves the clock on, a sleep at a time, until the journal holds a line
  // beginning with `prefix`.
  bool WaitForLine(const std::string& prefix) {
    return clock_.RunUntil([&] { return CountPrefix(JournalLines(journal_), prefix) > 0; });
  }

  // Asks the worker to stop and lets its clock run until it has.
  void Stop() {
    worker_->Terminate();
    clock_.RunFree();
    worker_->WaitFor();
  }

  std::string JournalText() {
    std::string text;
    for (const std::string& line : JournalLines(journal_)) text += line + "\n";
    return text;
  }

  std::unique_ptr<testing::TempDir> sim_dir_;
  std::unique_ptr<testing::SimProcess> sim_;
  // Moves as the test moves it: 31 s of error pause pass in a few milliseconds.
  testing::TestClock clock_{{2026, 12, 13, 8, 0, 0, 0}};
  std::unique_ptr<Worker> worker_;  // ended by TearDown, before the clock goes
  std::string control_, events_;
};

// The last-event reply without an object leads to "Start session" and
// "Unknown LEID". With the journal broken the first of these lines fails; the
// worker must then wait out the error pause instead of asking again at once.
TEST_F(BrokenJournal, ExportAsksForTheLastEventOncePerErrorPause) {
  StartSim("--only last-event --non-object");
  BreakJournal();
  worker_ = std::make_unique<TExExportThread>(Settings("/export"), clock_);
  worker_->Start();
  const int64_t start = clock_.Milliseconds();
  ASSERT_TRUE(clock_.Advance(120));
  // A request about every 31 s; one every 100 ms would be some 1,200.
  const size_t asked = CountText(sim_->Stdout(), "(last-event)");
  const int64_t pauses = (clock_.Milliseconds() - start) / 31000;
  EXPECT_GE(asked, 2u);
  EXPECT_LE(asked, static_cast<size_t>(pauses) + 2);

  // Logging and the exchange resume once the journal can be written.
  MendJournal();
  SetFaults("--delay-ms 0");
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:5")) << JournalText();
  EXPECT_EQ(ReceivedEventIds(events_).size(), 5u);
  Stop();  // the thread was there all along and ends when asked
}

// A session begins with its line; with the journal broken the import tries
// again once per error pause, not every 100 ms, and runs normally afterwards.
TEST_F(BrokenJournal, ImportTriesOncePerErrorPauseAndResumes) {
  StartSim("");
  BreakJournal();
  worker_ = std::make_unique<TExImportThread>(Settings("/import"), clock_);
  worker_->Start();
  const int64_t start = clock_.Milliseconds();
  ASSERT_TRUE(clock_.Advance(120));
  EXPECT_EQ(database_->Number("SELECT count(*) FROM fb_usr WHERE dop4='Orlenbridge'"), 0);
  MendJournal();
  const int64_t pauses = (clock_.Milliseconds() - start) / 31000;
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #")) << JournalText();
  // The sessions that could not begin took their numbers: one per error
  // pause, not one every 100 ms.
  const Rows lines = JournalLines(journal_);
  std::smatch m;
  int first = 0;
  for (const std::string& line : lines) {
    static const std::regex start(R"(\[ExImportThread\]\[INFO\]Start session #(\d+))");
    if (std::regex_match(line, m, start)) {
      first = std::stoi(m[1]);
      break;
    }
  }
  EXPECT_GE(first, 2);
  EXPECT_LE(first, pauses + 2);
  EXPECT_EQ(database_->Number("SELECT count(*) FROM fb_usr WHERE dop4='Orlenbridge'"), 4);
}

// The journal fills up in the middle of the event collection, with debug on
// (a line for every event): the collection stops there. That is neither a
// statement failure (no drop and reconnect) nor an advance of the LEID: the
// next session starts from the same LEID and every event arrives.
TEST_F(BrokenJournal, JournalFullInTheMiddleOfTheCollection) {
  AddEvents(*database_, 300);
  const std::set<int64_t> exported = ExportedEventIds(*database_);
  StartSim("");
  SetDebugMode(true);

  // Writes past this size fail (EFBIG instead of the signal).
  constexpr rlim_t kLimit = 4000;
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limited = before;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_FSIZE, &limit); }
  } restore{before};

  // The clock is held while the test lifts the limit: the worker waits in
  // its error pause meanwhile.
  worker_ = std::make_unique<TExExportThread>(Settings("/export"), clock_);
  worker_->Start();
  const std::string journal = journal_ + "orlenbridge.log";
  ASSERT_TRUE(clock_.RunUntil([&] {
    std::error_code ec;
    const auto size = fs::file_size(journal, ec);
    return !ec && size >= kLimit;
  }));
  setrlimit(RLIMIT_FSIZE, &before);

  // One session sends every event (the line cut off at the limit runs into
  // the next one, so the journal is searched as text).
  const std::string end_line =
      "[ExExportThread][INFO]End session. Events sent:" + std::to_string(exported.size()) + "\r\n";
  ASSERT_TRUE(clock_.RunUntil([&] { return CountText(testing::ReadFile(journal), end_line) > 0; }))
      << JournalText();
  const std::multiset<int64_t> received = ReceivedEventIds(events_);
  EXPECT_EQ(std::set<int64_t>(received.begin(), received.end()), exported);
  EXPECT_EQ(received.size(), exported.size());
  // That session and the one that ran into the full journal began at the
  // same LEID, on the one connection.
  const std::string text = testing::ReadFile(journal);
  EXPECT_EQ(CountText(text, "[ExExportThread][INFO]Start session (LEID=0)"), 2u) << text;
  EXPECT_EQ(CountText(text, "[ExExportThread][INFO]DB connection successful"), 1u);
  EXPECT_EQ(CountText(text, end_line), 1u);
}

// The loop's side of it: a journal line that cannot be written ends the
// guarded stretch it meets as a recorded error that keeps the connection;
// any other error is a statement failure.
TEST_F(BrokenJournal, GuardedStretchPassesAJournalErrorOn) {
  std::mutex connect_lock;
  Rows logged;
  db::Session session(
      {"localhost:" + folder_->Path(), db::PackagedClientLibrary(), "SYSDBA",
       db::testing::ServerPassword(), false},
      connect_lock, "[ExExportThread][ERROR]",
      [&](const std::string& line) { logged.push_back(line); }, [] { return SystemClock().Now(); });
  ASSERT_TRUE(session.Connect()) << session.LastError();
  BreakJournal();
  const StretchEnd journal =
      RunStretch([] { return Guarded([] { MainLog("[ExExportThread][INFO]Start session"); }); });
  EXPECT_TRUE(journal.cut);
  EXPECT_EQ(journal.outcome.kind, Outcome::Kind::kFailed);
  EXPECT_FALSE(journal.outcome.error.empty());
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(CarryOut(session, journal.outcome));
  EXPECT_TRUE(session.Main().IsOpen());
  EXPECT_EQ(session.LastError(), journal.outcome.error);
  EXPECT_EQ(logged, Rows{"[ExExportThread][ERROR]" + journal.outcome.error});
  MendJournal();

  logged.clear();
  const StretchEnd lost =
      RunStretch([] { return Guarded([] { throw db::Error("lost connection"); }); });
  EXPECT_FALSE(lost.cut);
  EXPECT_TRUE(CarryOut(session, lost.outcome));
  EXPECT_FALSE(session.Main().IsOpen());
  EXPECT_EQ(logged, Rows{"[ExExportThread][ERROR]lost connection"});
}

}  // namespace
}  // namespace orlen::faults
