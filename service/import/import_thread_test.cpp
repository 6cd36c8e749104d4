// The import worker as the service runs it: its own thread, a real database
// (in-process), the exchange simulator as a real process and the journal in a
// folder of the test. The loop runs on a test clock that the test moves, so
// that minutes pass in milliseconds and how far they get never depends on
// the machine's speed.
#include "service/import/import_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "platform/program_folder.h"
#include "service/exchange/client.h"
#include "service/import/allowance.h"
#include "service/import/test_db.h"
#include "service/journal/journal.h"
#include "service/worker/test_clock.h"
#include "shared/status/service_state.h"
#include "tests/support/journal.h"
#include "tests/support/sim_process.h"

namespace orlen {
namespace {

using Rows = std::vector<std::string>;
using testing::kBase;
using testing::Key;
using testing::TestClock;
using testing::User;

// The main database's name as the worker joins it to its folder (with the
// system's separator) and logs it.
const std::string kMainFile = std::string(1, kPathSeparator) + "cbase.fdb";

const char* kUsers = R"({"d":[
  {"t":"T1","n":"Ivanov Ivan","k":"1;2","c":"Sales"},
  {"t":"T2","n":"Петров  Пётр","k":"0A","c":"Склад"}
]}
)";

class ImportWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    SetJournalFolder(dir_ / "");
    SetExchangeId("EX");
    SetDebugMode(true);
  }

  void TearDown() override {
    if (worker_) Stop();
  }

  // The simulator serving `users`, with fault options that a later
  // SetFaults() can replace.
  void StartSim(const std::string& users, const std::string& faults = "") {
    testing::WriteFile(dir_ / "users.json", users);
    SetFaults(faults);
    sim_ = std::make_unique<testing::SimProcess>(
        dir_, std::vector<std::string>{"--port", "0", "--users", dir_ / "users.json", "--control",
                                       dir_ / "faults.txt", "--verbose"});
    ASSERT_GT(sim_->Port(), 0) << sim_->Stderr();
  }
  void SetFaults(const std::string& faults) { testing::WriteFile(dir_ / "faults.txt", faults); }

  void StartWorker(uint16_t interval = 720, std::string url = "", std::string db_name = "",
                   int64_t request_limit_ms = 0) {
    WorkerSettings s;
    s.db_name = db_name.empty() ? db_.Folder() : db_name;
    s.db_lib = db::PackagedClientLibrary();
    s.db_user = "SYSDBA";
    s.db_pass = "masterkey";
    s.sig_url = url.empty() ? sim_->Url("/import") : url;
    s.sig_login = "site-7";
    s.interval = interval;
    s.request_limit_ms = request_limit_ms;
    s.removal_limit = removal_limit_;
    worker_ = std::make_unique<TExImportThread>(s, clock_, [this](const WorkerState& w) {
      std::lock_guard lock(state_mutex_);
      state_ = w;
    });
    worker_->Start();
  }
  // The state the worker handed on last.
  WorkerState State() {
    std::lock_guard lock(state_mutex_);
    return state_;
  }
  // Asks the worker to stop and lets its clock run until it has.
  void Stop() {
    worker_->Terminate();
    clock_.RunFree();
    worker_->WaitFor();
    clock_.Release();
  }

  // The journal's messages, without their time stamps.
  Rows Journal() { return testing::JournalMessages(dir_ / "orlenbridge.log"); }
  int Count(const std::string& line) {
    Rows j = Journal();
    return static_cast<int>(std::count(j.begin(), j.end(), line));
  }
  // Moves the clock on, a sleep at a time, until the journal holds `line`.
  bool WaitForLine(const std::string& line) {
    if (clock_.RunUntil([&] { return Count(line) > 0; })) return true;
    ADD_FAILURE() << "no line " << line;
    return false;
  }
  // The same, until the journal has `n` lines.
  Rows WaitForLines(size_t n) {
    Rows lines;
    clock_.RunUntil([&] { return (lines = Journal()).size() >= n; });
    return lines;
  }

  // testing::TempDir names its folder after the test; the names of
  // parameterized tests hold "/", which leaves folders above it. Declared
  // first, so it runs last.
  struct RemoveFoldersAbove {
    ~RemoveFoldersAbove() {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      const std::string name = std::string(info->test_suite_name()) + "-" + info->name();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) return;
      std::error_code ignored;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() /
              ("orlen-sim-" + std::to_string(getpid()) + "-" + name.substr(0, slash)),
          ignored);
    }
  } remove_folders_above_;
  testing::TempDir dir_;
  testing::TestDb db_;
  TestClock clock_{{2026, 3, 10, 8, 0, 0, 0}};
  std::unique_ptr<testing::SimProcess> sim_;
  std::unique_ptr<TExImportThread> worker_;
  std::mutex state_mutex_;
  WorkerState state_;
  int32_t removal_limit_ = kDefaultRemovalLimit;  // the removal brake's share; 0 off
};

TEST_F(ImportWorker, FirstSessionAtOnceWithItsLinesInOrder) {
  db_.Run(kBase + User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) +
          User(103, "T3", "Gone", "Away", 10));
  StartSim(kUsers);
  StartWorker();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 (add,delete,modify) 1,1,1"));
  Rows lines = Journal();
  ASSERT_EQ(lines.size(), 15u);
  // The new user's number comes from the clock.
  const std::string added = "[ExImportThread][DEBUG]add new JSON-user to DB #T2 $";
  ASSERT_EQ(lines[13].substr(0, added.size()), added);
  EXPECT_GT(std::stoll(lines[13].substr(added.size())), 0);
  lines[13] = added + "N";
  EXPECT_EQ(lines, (Rows{
                       "[ExImportThread][INFO]Starts thread (interval:720)",
                       "[ExImportThread][INFO]DB connection successful " + db_.Folder() + kMainFile,
                       "[ExImportThread][INFO]Start session #1",
                       "[ExImportThread][INFO]New division added \"Склад\"",
                       "[ExImportThread][DEBUG]JSON-users count: 2",
                       "[ExImportThread][DEBUG]DB-users count: 2",
                       "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
                       "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
                       "[ExImportThread][DEBUG]looking for a DB-user #T3 $103 in the JSON",
                       "[ExImportThread][DEBUG]DB-user #T3 not found in the JSON",
                       "[ExImportThread][DEBUG]delete DB-user $103",
                       "[ExImportThread][DEBUG]change DB-user keys $101",
                       "[ExImportThread][DEBUG]create a new key 2 for the DB-user $101",
                       added + "N",
                       "[ExImportThread][INFO]End session #1 (add,delete,modify) 1,1,1",
                   }));
  // The reply as received, line by line with CR LF, in Windows-1251.
  std::string want =
      "{\"d\":[\r\n"
      "  {\"t\":\"T1\",\"n\":\"Ivanov Ivan\",\"k\":\"1;2\",\"c\":\"Sales\"},\r\n"
      "  {\"t\":\"T2\",\"n\":\"Петров  Пётр\",\"k\":\"0A\",\"c\":\"Склад\"}\r\n"
      "]}\r\n";
  EXPECT_EQ(testing::ReadFile(dir_ / "last_import.json"), Utf8ToAnsi(want));
  EXPECT_EQ(db_.Rows("SELECT tabnum,lname,fname FROM fb_usr ORDER BY tabnum"),
            (Rows{"T1|Ivanov|Ivan", "T2|Петров|Пётр"}));
  // The login-only body went out.
  EXPECT_NE(sim_->Stdout().find("site-7"), std::string::npos) << sim_->Stdout();
}

// It holds personnel numbers and key codes: the owner and the group only (on
// Windows the folder's rights apply).
TEST_F(ImportWorker, LastImportIsForOwnerAndGroupOnly) {
  db_.Run(kBase);
  StartSim(kUsers);
  StartWorker();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 (add,delete,modify) 2,0,0"));
  EXPECT_EQ(std::filesystem::status(dir_ / "last_import.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0640));
}

TEST_F(ImportWorker, IntervalZeroStartsSessionAfterSession) {
  db_.Run(kBase);
  StartSim(kUsers);
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #3 (add,delete,modify) 0,0,0"));
  EXPECT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 2,0,0"), 1);
  EXPECT_EQ(Count("[ExImportThread][INFO]DB connection successful " + db_.Folder() + kMainFile), 1);
}

// Through the server, as a site runs it: between sessions no transaction of
// the worker's is active and nothing holds the database's oldest active
// transaction back, while the worker's connection stays open; its reads run
// read only.
TEST_F(ImportWorker, NoTransactionOutlivesItsSession) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  db::testing::TempFolder folder("import-transactions");
  db::testing::CreateTestDatabase(folder.Path());
  const db::ConnectionSettings server = db::testing::ServerSettings(folder.Path() + kMainFile);
  db::Connection monitor(server);
  monitor.Open();
  db::RunScript(monitor, kBase + User(101, "T1", "Ivanov", "Ivan", 10) + Key(3, 101, 1));
  // The worker's own attachment and its transactions, as another one sees them.
  const std::string worker =
      " FROM MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID<>CURRENT_CONNECTION AND "
      "a.MON$REMOTE_PID=" +
      std::to_string(getpid());
  auto transactions = [&] {
    return db::testing::Rows(monitor,
                             "SELECT t.MON$READ_ONLY FROM MON$TRANSACTIONS t WHERE "
                             "t.MON$ATTACHMENT_ID IN (SELECT a.MON$ATTACHMENT_ID" +
                                 worker + ")");
  };
  Rows while_reading;
  db::testing::ClientHook hook(
      "FROM fb_pod", [&] { while_reading = transactions(); }, server);
  StartSim(kUsers);
  StartWorker(0, "", "localhost:" + folder.Path());
  Rows attachment;
  for (int session : {1, 2}) {
    SCOPED_TRACE(session);
    ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #" + std::to_string(session + 1)));
    clock_.HoldAfter(0);  // between two sessions
    ASSERT_TRUE(clock_.WaitBlocked());
    EXPECT_EQ(transactions(), Rows{});
    EXPECT_EQ(db::testing::Rows(monitor,
                                "SELECT iif(MON$OLDEST_ACTIVE = CURRENT_TRANSACTION AND "
                                "MON$OLDEST_SNAPSHOT = CURRENT_TRANSACTION, 'free', "
                                "MON$OLDEST_ACTIVE || ' ' || MON$OLDEST_SNAPSHOT || ' ' || "
                                "CURRENT_TRANSACTION) FROM MON$DATABASE"),
              Rows{"free"});
    const Rows now = db::testing::Rows(monitor, "SELECT a.MON$ATTACHMENT_ID" + worker);
    ASSERT_EQ(now.size(), 1u);
    if (session == 2) {
      EXPECT_EQ(now, attachment);  // the same connection
    }
    attachment = now;
    clock_.Release();
  }
  EXPECT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 1,0,1"), 1);
  EXPECT_EQ(while_reading, Rows{"1"});
}

TEST_F(ImportWorker, StopWhileIdleEndsWithinOneStep) {
  db_.Run(kBase);
  StartSim(kUsers);
  StartWorker(720);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 (add,delete,modify) 2,0,0"));
  ASSERT_TRUE(clock_.Advance(60));  // well into the idle wait
  // The clock stands still while the stop is asked; once it runs free, a
  // worker that missed the stop would run through its interval.
  const int64_t asked = clock_.Milliseconds();
  Stop();
  EXPECT_LE(clock_.Milliseconds() - asked, 100);
  EXPECT_EQ(Count("[ExImportThread][INFO]Start session #2"), 0);
}

// A stop during a long session (1,000 users to remove, change or add, each
// unit held up for a tenth of a second or so by a trigger: minutes in all)
// ends it at the next unit: what is stored stays, the closing line counts
// exactly that, and the first session after the next start does the rest.
TEST_F(ImportWorker, StopDuringALongSessionEndsItAtTheNextUnit) {
  constexpr int kUsers = 1000;
  removal_limit_ = 0;  // the removals are meant
  // T0 is listed in every reply as the database has it, so that the list is
  // never empty and T0 never changes.
  auto reply = [](const char* surname, const char* division, int users) {
    std::string text = R"({"d":[{"t":"T0","n":"Stays Here","k":"","c":"Sales"})";
    for (int i = 1; i <= users; ++i)
      text += R"(,{"t":"T)" + std::to_string(i) + R"(","n":")" + surname + R"( User","k":")" +
              std::to_string(100000 + i) + R"(","c":")" + division + R"("})";
    return text + "]}";
  };
  const std::string seed =
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kUsers) +
      ") DO BEGIN INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES (1000 + :i, "
      "'Old', 'User', '', 'T' || :i, 10, 'EX'); i = i + 1; END END";
  struct Case {
    const char* name;
    bool seeded;         // the 1,000 owned users are there before the session
    std::string users;   // the reply
    const char* slowed;  // the statement of each unit that the trigger holds up
    const char* done;    // how many of the 1,000 the database shows done
    int counter;         // 0 added, 1 deleted, 2 modified
  } cases[] = {
      {"removals", true, reply("", "", 0), "BEFORE DELETE",
       "SELECT 1000 - count(*) FROM fb_usr WHERE tabnum<>'T0'", 1},
      {"changes", true, reply("Old", "Moved", kUsers), "BEFORE UPDATE",
       "SELECT count(*) FROM fb_usr WHERE podr=12", 2},
      {"additions", false, reply("New", "Sales", kUsers), "BEFORE INSERT",
       "SELECT count(*) FROM fb_usr WHERE tabnum<>'T0'", 0},
  };
  db_.Run(
      kBase + User(100, "T0", "Stays", "Here", 10) +
      "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (12,1001,'Moved','clWhite','');\n");
  auto closing = [](int counter, int n) {
    int counts[3] = {0, 0, 0};
    counts[counter] = n;
    return "[ExImportThread][INFO]End session #1 (add,delete,modify) " + std::to_string(counts[0]) +
           "," + std::to_string(counts[1]) + "," + std::to_string(counts[2]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"fb_key", "fb_key_h", "fb_tdg", "fb_upd"})
      db_.Connection().ExecuteImmediate(std::string("DELETE FROM ") + table);
    db_.Connection().ExecuteImmediate("DELETE FROM fb_usr WHERE tabnum<>'T0'");
    if (c.seeded) db_.Connection().ExecuteImmediate(seed);
    std::filesystem::remove(dir_ / "orlenbridge.log");
    StartSim(c.users);
    db_.Connection().ExecuteImmediate(
        std::string("CREATE TRIGGER slow_unit FOR fb_usr ") + c.slowed +
        " AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 1200000) DO i = i + 1; END");
    StartWorker(0);
    // A few units in.
    ASSERT_TRUE(clock_.RunUntil([&] { return std::stoi(db_.Rows(c.done).at(0)) >= 3; }));
    const auto asked = std::chrono::steady_clock::now();
    Stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(seconds, 10.0);  // a unit or two, where the session would take minutes
    const int done = std::stoi(db_.Rows(c.done).at(0));
    EXPECT_GE(done, 3);
    EXPECT_LT(done, kUsers / 2);
    EXPECT_EQ(Journal().back(), closing(c.counter, done));
    EXPECT_EQ(Count("[ExImportThread][INFO]Start session #2"), 0);
    // For the operators it ended by the stop: no success, no counts.
    ASSERT_TRUE(State().last_session);
    EXPECT_EQ(State().last_session->outcome, SessionRecord::Outcome::kStopped);
    EXPECT_EQ(State().last_session->counts, std::nullopt);
    EXPECT_EQ(State().last_success, std::nullopt);

    // The next start does the rest.
    db_.Connection().ExecuteImmediate("DROP TRIGGER slow_unit");
    std::filesystem::remove(dir_ / "orlenbridge.log");
    StartWorker(720);
    ASSERT_TRUE(WaitForLine(closing(c.counter, kUsers - done)));
    Stop();
    EXPECT_EQ(db_.Rows(c.done), Rows{"1000"});
  }
}

// A stop that comes once the reply is in, while the session works on the
// database, ends it at its next unit with the closing line, which counts the
// users stored.
TEST_F(ImportWorker, StopDuringSessionWaitsForItsClosingLine) {
  db_.Run(kBase);
  std::string users = R"({"d":[)";
  for (int i = 1; i <= 1000; ++i) {
    users += std::string(i > 1 ? "," : "") + R"({"t":"T)" + std::to_string(i) +
             R"(","n":"User Number","k":")" + std::to_string(1000 + i) + R"(","c":"Sales"})";
  }
  StartSim(users + "]}");
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][DEBUG]JSON-users count: 1000"));
  worker_->Terminate();
  ASSERT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 1000,0,0"), 0);
  Stop();
  Rows lines = Journal();
  EXPECT_EQ(lines.back(), "[ExImportThread][INFO]End session #1 (add,delete,modify) " +
                              db_.Rows("SELECT count(*) FROM fb_usr").at(0) + ",0,0");
  EXPECT_EQ(Count("[ExImportThread][INFO]Start session #2"), 0);
}

// A stop while the reply trickles in (the headers, then a byte every 2 s)
// ends the request at once: the session fails with its usual line and the
// worker ends.
TEST_F(ImportWorker, StopDuringATrickledReplyEndsTheRequestAtOnce) {
  db_.Run(kBase);
  StartSim(kUsers, "--trickle-ms 2000 --trickle-bytes 1");
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a byte has come
  const auto asked = std::chrono::steady_clock::now();
  Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  // Ended long before the reply would be, at a byte every 2 s (hours); the
  // bound leaves a loaded machine its room.
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(Journal().back(), "[ExImportThread][ERROR]Http ResultCode=200 (stopped)");
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"0"});
}

// A reply that trickles in for longer than the limit on a whole request
// (here 1.5 s; each byte within the receive time-out) fails as a time-out
// does: the result code line, and the next session after the error pause.
TEST_F(ImportWorker, ReplyOverTheRequestLimitFailsLikeATimeOut) {
  db_.Run(kBase);
  StartSim(kUsers, "--trickle-ms 300 --trickle-bytes 1");
  StartWorker(0, "", "", 1500);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #1"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLine("[ExImportThread][ERROR]Http ResultCode=200 (timed out)"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.4);
  EXPECT_LT(seconds, 10.0);  // the whole reply would take 40 s
  const int64_t failed = clock_.Milliseconds();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #2"));
  EXPECT_GE(clock_.Milliseconds() - failed, 30000);
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"0"});
}

TEST_F(ImportWorker, DatabaseDownAtStartIsLoggedOnceAndRetriedEvery31Seconds) {
  db::testing::TempFolder later("ImportWorker_DatabaseDownAtStart_later");
  const std::string folder = later.Path() + "/db";
  StartSim(kUsers);
  StartWorker(720, "", folder);
  Rows lines = WaitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[ExImportThread][ERROR]DB:", 0), 0u) << lines[1];
  // Several minutes on the worker's clock: still the one line.
  ASSERT_TRUE(clock_.Advance(200));
  EXPECT_EQ(Journal().size(), 2u);
  // The database appears at once (made aside, then moved into place).
  db::testing::CreateTestDatabase(later.Path());
  db::Connection c(db::testing::EmbeddedSettings(later.Path() + "/cbase.fdb"));
  c.Open();
  db::RunScript(c, kBase);
  c.Close();
  std::filesystem::create_directory(folder);
  std::filesystem::rename(later.Path() + "/cbase.fdb", folder + "/cbase.fdb");
  std::filesystem::rename(later.Path() + "/gbase.fdb", folder + "/gbase.fdb");
  const int64_t up = clock_.Milliseconds();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]DB connection successful " + folder + kMainFile));
  EXPECT_LE(clock_.Milliseconds() - up, 33000);  // the next attempt, at most 31 s on
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 (add,delete,modify) 2,0,0"));
  lines = Journal();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "[ExImportThread][INFO]DB connection successful " + folder + kMainFile);
  EXPECT_EQ(lines[3], "[ExImportThread][INFO]Start session #1");
}

TEST_F(ImportWorker, MissingPhotoDatabaseKeepsSessionsFromStarting) {
  db_.Run(kBase);
  std::filesystem::remove(db_.Folder() + "/gbase.fdb");
  StartSim(kUsers);
  StartWorker(0);
  Rows lines = WaitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[ExImportThread][ERROR]DB:", 0), 0u) << lines[1];
  ASSERT_TRUE(clock_.Advance(100));
  EXPECT_EQ(Journal().size(), 2u);
}

TEST_F(ImportWorker, UnansweredRequestIsAResultCodeLine) {
  db_.Run(kBase);
  StartWorker(0, "http://127.0.0.1:1/import");  // nothing listens there
  ASSERT_TRUE(WaitForLine("[ExImportThread][ERROR]Http ResultCode=500 (connection refused)"));
  // Retried after the error pause, logged again every time.
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #2"));
  EXPECT_TRUE(WaitForLine("[ExImportThread][ERROR]Http ResultCode=500 (connection refused)"));
}

TEST_F(ImportWorker, GuardedFailureReconnectsAfterTheErrorPause) {
  db_.Run(kBase + User(101, "T1", "A", "B", 10) + User(102, "T1", "C", "D", 10));
  StartSim(kUsers);
  const int64_t start = clock_.Milliseconds();
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #3"));
  Rows lines = Journal();
  const int64_t elapsed = clock_.Milliseconds() - start;
  const std::string connected =
      "[ExImportThread][INFO]DB connection successful " + db_.Folder() + kMainFile;
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[1], connected);
  EXPECT_EQ(lines[2], "[ExImportThread][INFO]Start session #1");
  EXPECT_EQ(lines[3], "[ExImportThread][INFO]New division added \"Склад\"");
  EXPECT_EQ(lines[4], "[ExImportThread][DEBUG]JSON-users count: 2");
  EXPECT_EQ(lines[5], "[ExImportThread][ERROR]Personnel number \"T1\" occurs twice");
  EXPECT_EQ(lines[6], connected);
  EXPECT_EQ(lines[7], "[ExImportThread][INFO]Start session #2");
  // Nothing was changed; the division stays.
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"2"});
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_pod WHERE name='Склад'"), Rows{"1"});
  // The failure is recorded, so each new attempt (a request to the server,
  // an error line, a reconnection) waits out the error pause of 31 s.
  EXPECT_GE(elapsed, 62000);
  const auto sessions = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[ExImportThread][INFO]Start session #");
  });
  EXPECT_LE(sessions, elapsed / 31000 + 1);
}

// A user that the database refuses (a surname longer than its column) between
// two good ones: the good ones are stored, the session ends as usual, and each
// session (one an interval) reports the refusal once.
TEST_F(ImportWorker, RefusedUserIsReportedOncePerSessionAndTheOthersAreStored) {
  db_.Run(kBase);
  StartSim(R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"1","c":"Sales"},
                    {"t":"T2","n":")" +
           std::string(70, 'W') + R"( Petr","k":"2","c":"Sales"},
                    {"t":"T3","n":"Sidorov Sid","k":"3","c":"Sales"}]})");
  const int64_t start = clock_.Milliseconds();
  StartWorker(1);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #3 (add,delete,modify) 0,0,0"));
  const int64_t elapsed = clock_.Milliseconds() - start;
  Stop();
  // Up to the third session's end: the stop may cut the fourth one's request
  // short, which is an error of its own.
  Rows lines = Journal();
  lines.erase(std::find(lines.begin(), lines.end(),
                        "[ExImportThread][INFO]End session #3 (add,delete,modify) 0,0,0") +
                  1,
              lines.end());
  const std::string refused = "[ExImportThread][ERROR]User #T2 passed over: ";
  int session = 0;
  std::map<int, int> refusals;  // by session
  int errors = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("[ExImportThread][INFO]Start session #")) ++session;
    if (line.starts_with("[ExImportThread][ERROR]")) {
      ++errors;
      EXPECT_TRUE(line.starts_with(refused)) << line;
      EXPECT_NE(line.find("string right truncation"), std::string::npos) << line;
      ++refusals[session];
    }
  }
  EXPECT_EQ(errors, session);
  for (int s = 1; s <= session; ++s) EXPECT_EQ(refusals[s], 1) << "session " << s;
  EXPECT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 2,0,0"), 1);
  EXPECT_EQ(Count("[ExImportThread][INFO]End session #2 (add,delete,modify) 0,0,0"), 1);
  // One connection all along, and a session a minute, not one every 100 ms.
  EXPECT_EQ(Count("[ExImportThread][INFO]DB connection successful " + db_.Folder() + kMainFile), 1);
  EXPECT_GE(elapsed, 120000);
  EXPECT_LE(session, elapsed / 60000 + 1);
  EXPECT_EQ(db_.Rows("SELECT u.tabnum,k.id FROM fb_usr u LEFT JOIN fb_key k ON k.guid=u.id "
                     "ORDER BY 1"),
            (Rows{"T1|1", "T3|3"}));
  // No session that passed a user over is a success for the operators.
  const WorkerState state = State();
  EXPECT_EQ(state.last_success, std::nullopt);
  ASSERT_EQ(state.problems.size(), 1u);
  EXPECT_EQ(state.problems[0].name, kProblemUsersPassedOver);
  EXPECT_TRUE(state.problems[0].text.starts_with("import passed over 1 user in its last session"))
      << state.problems[0].text;
}

TEST_F(ImportWorker, JournalThatCannotBeWrittenNeverEndsTheWorker) {
  db_.Run(kBase);
  std::filesystem::create_directory(dir_ / "orlenbridge.log");  // MainLog cannot open it
  StartSim(kUsers);
  StartWorker(0);
  // A session begins with a line; without a journal none gets further.
  ASSERT_TRUE(clock_.Advance(60));
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"0"});
  // The worker is still there and goes on once the journal can be written;
  // the sessions that could not begin still took their numbers.
  std::filesystem::remove(dir_ / "orlenbridge.log");
  EXPECT_TRUE(clock_.RunUntil([&] {
    Rows lines = Journal();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("[ExImportThread][INFO]End session #", 0) == 0 &&
             l.ends_with(" (add,delete,modify) 2,0,0") && l.find("#1 ") == std::string::npos;
    });
  }));
}

// A reply that lists one key for two users (an everyday error of a personnel
// system) and another key twice for one user, five sessions in a row: the
// first user listed keeps the shared key, the later listing is passed over
// with one line a session, and once the database is as the reply has it a
// session changes nothing, neither the key's holder and number nor its
// history, schedule rows or notices.
TEST_F(ImportWorker, KeyListedForTwoUsersStaysWithTheFirstOfThem) {
  db_.Run(kBase);
  StartSim(R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"1F","c":"Sales"},
                    {"t":"T2","n":"Petrov Petr","k":"1F;2F","c":"Sales"},
                    {"t":"T3","n":"Sidorov Sid","k":"3F;3f;003F","c":"Sales"}]})");
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #5 (add,delete,modify) 0,0,0"));
  Stop();
  Rows lines = Journal();
  lines.erase(std::find(lines.begin(), lines.end(),
                        "[ExImportThread][INFO]End session #5 (add,delete,modify) 0,0,0") +
                  1,
              lines.end());
  const std::string passed_over =
      "[ExImportThread][ERROR]Key 31 listed for #T1 and #T2: stays with #T1";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), passed_over), 5);
  EXPECT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 3,0,0"), 1);
  for (int session = 2; session <= 5; ++session) {
    EXPECT_EQ(Count("[ExImportThread][INFO]End session #" + std::to_string(session) +
                    " (add,delete,modify) 0,0,0"),
              1)
        << "session " << session;
  }
  EXPECT_EQ(db_.Rows("SELECT k.id,u.tabnum,k.dn FROM fb_key k JOIN fb_usr u ON u.id=k.guid "
                     "ORDER BY k.id"),
            (Rows{"31|T1|1", "47|T2|1", "63|T3|1"}));
  // One schedule row for each key number of a holder.
  EXPECT_EQ(db_.Rows("SELECT u.tabnum,t.flag1 FROM fb_tdg t JOIN fb_usr u ON u.id=t.userid "
                     "ORDER BY 1,2"),
            (Rows{"T1|1", "T2|1", "T3|1"}));
  // Each key stored once: one history row, one notice.
  EXPECT_EQ(db_.Rows("SELECT h.id,u.tabnum FROM fb_key_h h JOIN fb_usr u ON u.id=h.usr "
                     "ORDER BY 1"),
            (Rows{"31|T1", "47|T2", "63|T3"}));
  EXPECT_EQ(db_.Rows("SELECT type_upd,id_upd,flag_upd FROM fb_upd ORDER BY 2"),
            (Rows{"3|31|1", "3|47|1", "3|63|1"}));
}

// Replies of every shape the server may send, each against an installation
// owning T1 (101) beside T9 of another owner.
struct ReplyCase {
  const char* name;
  const char* users;                  // the simulator's list
  const char* faults;                 // simulator fault options
  std::string line;                   // the session's last line
  Rows owned_after;                   // owned personnel numbers afterwards
  const char* last_import = nullptr;  // "last_import.json" when checked (before CR LF)
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class ImportReply : public ImportWorker, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ImportReply, EndsAsExpected) {
  const ReplyCase& c = GetParam();
  db_.Run(kBase + User(101, "T1", "Ivanov", "Ivan", 10) + User(201, "T9", "X", "Y", 10, "OTHER"));
  StartSim(c.users, c.faults);
  StartWorker(0);
  ASSERT_TRUE(WaitForLine(c.line));
  Rows lines = Journal();
  const bool error = c.line.rfind("[ExImportThread][ERROR]", 0) == 0;
  if (error) {
    // The worker goes on: the next session after the error pause.
    ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #2"));
    EXPECT_EQ(Count("[ExImportThread][INFO]End session #1 (add,delete,modify) 0,0,0"), 0);
    EXPECT_EQ(Count("[ExImportThread][INFO]DB connection successful " + db_.Folder() + kMainFile),
              1);  // the connection was kept
  }
  Stop();
  EXPECT_EQ(db_.Rows("SELECT tabnum FROM fb_usr WHERE dop4='EX' ORDER BY tabnum"), c.owned_after);
  EXPECT_EQ(db_.Rows("SELECT tabnum FROM fb_usr WHERE dop4='OTHER'"), Rows{"T9"});
  if (c.last_import) {
    EXPECT_EQ(testing::ReadFile(dir_ / "last_import.json"), std::string(c.last_import) + "\r\n");
  }
}

const ReplyCase kReplies[] = {
    {"NoMemberD",
     R"({"d":[]})",
     "--no-d",
     "[ExImportThread][ERROR]JSON format error (field \"d\")",
     {"T1"},
     R"({"result":"ok"})"},
    {"DNull",
     R"({"d":null})",
     "",
     "[ExImportThread][INFO]End session #1 (add,delete,modify) 0,1,0",
     {}},
    {"DEmptyList",
     R"({"d":[]})",
     "",
     "[ExImportThread][INFO]End session #1 (add,delete,modify) 0,1,0",
     {},
     R"({"d":[]})"},
    {"DScalar",
     R"({"d":"T1"})",
     "",
     "[ExImportThread][INFO]End session #1 (add,delete,modify) 0,1,0",
     {}},
    {"DObject",
     R"({"d":{"x":{"t":"T1","n":"Ivanov Ivan","k":"","c":"Sales"},"y":{"t":"T2","n":"N","k":"","c":"Sales"}}})",
     "",
     "[ExImportThread][INFO]End session #1 (add,delete,modify) 1,0,0",
     {"T1", "T2"}},
    {"NoUsableElement",
     R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"","c":null}]})",
     "",
     "[ExImportThread][INFO]End session #1 (add,delete,modify) 0,1,0",
     {}},
    {"NotAnObject",
     R"({"d":[]})",
     "--non-object",
     "[ExImportThread][ERROR]JSON reply is not an object but array",
     {"T1"}},
    {"ElementWithoutK",
     R"({"d":[{"t":"T2","n":"N","c":"Sales"}]})",
     "",
     "[ExImportThread][ERROR]JSON format error (field \"k\")",
     {"T1"}},
    {"PersonnelNumberTwice",
     R"({"d":[{"t":"T2","n":"N","k":"","c":"Sales"},{"t":"T2","n":"M","k":"","c":"Sales"}]})",
     "",
     "[ExImportThread][ERROR]JSON format error (field \"t\" twice: T2)",
     {"T1"}},
    {"Status500WithoutJson",
     R"({"d":[]})",
     "--status 500 --plain-text",
     "[ExImportThread][ERROR]JSON format error",
     {"T1"}},
};

INSTANTIATE_TEST_SUITE_P(Import, ImportReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportWorker, NoAccessSchemeEndsTheSessionBeforeAnyUser) {
  db_.Run("INSERT INTO fb_odo (id,name,flag1) VALUES (76,'Old',0);\n" +
          User(101, "T1", "Ivanov", "Ivan", 10));
  StartSim(kUsers);
  StartWorker(0);
  ASSERT_TRUE(WaitForLine("[ExImportThread][ERROR]Access scheme not found"));
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]Start session #2"));
  EXPECT_EQ(Count("[ExImportThread][INFO]New division added \"Склад\""), 0);
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_pod"), Rows{"0"});
  EXPECT_EQ(db_.Rows("SELECT tabnum FROM fb_usr"), Rows{"T1"});
}

}  // namespace
}  // namespace orlen

namespace orlen {
namespace {

// A list that names one of 25 users: the brake holds the removals back, the
// history records the hold once, and "-allow-removals" lets them through at
// the next session (a later worker, as after a restart), up to the numbers
// shown then.
TEST_F(ImportWorker, AllowanceReachesTheNextSessionOnce) {
  std::string seed = kBase;
  for (int i = 1; i <= 25; ++i)
    seed += User(100 + i, ("T" + std::to_string(i)).c_str(), "Surname", "Name", 10) +
            Key(i, 100 + i, 1);
  db_.Run(seed);
  StartSim(R"({"d":[{"t":"T1","n":"Surname Name","k":"1","c":"Sales"}]})");
  const std::string held_line =
      "[ExImportThread][ERROR]Removals held back: the list would remove 24 of 25 users and 24 of "
      "25 keys (limit more than 10 % and more than 20); orlenbridge_svc -allow-removals lets "
      "them through once";
  // Each run of a worker is session #1 again: waits for the n-th such line.
  auto session = [&](const std::string& closing, int n = 1) {
    StartWorker();
    clock_.RunUntil([&] { return Count(closing) >= n; });
    EXPECT_EQ(Count(closing), n) << closing;
    Stop();
    worker_.reset();
  };
  auto count_in_history = [&](const std::string& kind) {
    const std::string text = testing::ReadFile(dir_ / kHistoryFileName);
    int n = 0;
    for (size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1)) ++n;
    return n;
  };
  session("[ExImportThread][INFO]End session #1 (add,delete,modify) 0,0,0");
  EXPECT_EQ(Count(held_line), 1);
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"25"});
  EXPECT_EQ(count_in_history("\"removal held\""), 48);

  // The status shows the hold; the command turns it into the allowance.
  ServiceState state;
  state.import.removals_held = HeldRemovals{24, 25, 24, 25};
  testing::WriteFile(dir_ / kStateFileName, StateText(state));
  // Too little first: held again, and the allowance is used up all the same.
  testing::WriteFile(dir_ / kAllowanceFileName, AllowanceText({23, 24}));
  session("[ExImportThread][INFO]End session #1 (add,delete,modify) 0,0,0", 2);
  EXPECT_EQ(Count(held_line), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kAllowanceFileName));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AllowRemovalsCommand(dir_ / ""), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::ReadFile(dir_ / kAllowanceFileName), "users=24 keys=24\r\n");
  session("[ExImportThread][INFO]End session #1 (add,delete,modify) 0,24,0");
  EXPECT_EQ(Count(held_line), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kAllowanceFileName));
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_usr"), Rows{"1"});
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM fb_upd WHERE flag_upd=2"), Rows{"24"});
  EXPECT_EQ(count_in_history("\"user removed\""), 24);
  EXPECT_EQ(count_in_history("\"key removed\""), 24);
  EXPECT_TRUE(testing::ReadFile(dir_ / kHistoryFileName).starts_with(HistoryHeader()));
}

}  // namespace
}  // namespace orlen
