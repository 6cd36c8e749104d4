// The worker session against real databases: embedded for one-process cases,
// the Firebird server (through a loopback forwarder where it has to go away)
// for password logins and outages.
#include "service/db/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/program_folder.h"
#include "service/db/test_support.h"
#include "service/worker/test_clock.h"
#include "tests/support/tcp_forwarder.h"

namespace orlen::db {
namespace {

using orlen::testing::TestClock;
using testing::CreateTestDatabase;
using testing::ServerPassword;
using testing::TempFolder;

// Each Session in these tests gets this prefix, and a logged line is expected to be the prefix
// directly followed by the error text. That is why LastError() is compared with the line cut after
// strlen(kPrefix) characters.
const char kPrefix[] = "[ExImportThread][ERROR]";

// Common ground of the session tests: an own folder, a clock under the test's control, the connect
// lock and the lines the session logs. The session's callbacks capture this fixture and it uses
// the fixture's lock, so a session has to end before the fixture does. The tests keep theirs in
// local variables of the test body, which go first.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moves only when the session or the test sleeps, on the test's own
    // thread.
    clock_.RunFree();
    // The running test's name goes into the folder name, so two tests of one process never work on
    // the same database files.
    folder_ = std::make_unique<TempFolder>(
        std::string("session-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Sessions made here log into the same lines_ and share connect_lock_ and clock_, so a test with
  // two sessions counts the lines of both together.
  std::unique_ptr<Session> MakeSession(SessionSettings settings) {
    return std::make_unique<Session>(
        std::move(settings), connect_lock_, kPrefix,
        [this](const std::string& line) { lines_.push_back(line); },
        [this] { return clock_.Now(); });
  }

  // With photo set, Connect() also needs gbase.fdb; without it cbase.fdb is enough, which suits
  // the tests about a single failing database.
  SessionSettings Embedded(bool photo) {
    return SessionSettings{folder_->Path(), PackagedClientLibrary(), "SYSDBA", "masterkey", photo};
  }

  // The attachment id the main connection has now.
  static int64_t AttachmentId(Session& session) {
    // Firebird gives a new attachment a new id, so equal ids before and after a step show that the
    // connection was kept and not reopened. This uses the session's own query object, so an SQL
    // text set on it earlier is replaced.
    Query& query = session.GetQuery();
    query.SetSql("SELECT current_connection FROM rdb$database");
    query.Open();
    EXPECT_TRUE(query.Next());
    return query.AsInt64(0);
  }

  // Asked after Connect() has returned, on success and on failure, to show that neither way out
  // keeps the lock. The probe unlocks at once, so the next Connect() is not held up by it.
  bool LockIsFree() {
    if (!connect_lock_.try_lock()) return false;
    connect_lock_.unlock();
    return true;
  }

  std::unique_ptr<TempFolder> folder_;
  std::mutex connect_lock_;
  // A fixed start makes ErrorTime() comparable with Now() exactly, without a tolerance.
  TestClock clock_{{2026, 5, 1, 10, 0, 0, 0}};
  // Stays false throughout; it is here because ErrorPause takes a termination flag.
  std::atomic<bool> terminated_{false};
  // Collects over the whole test and is emptied only where a test does so itself, so the expected
  // sizes are running totals.
  std::vector<std::string> lines_;
};

// With the system's separator: "/" on Linux, "\\" on Windows.
const std::string kSeparator(1, kPathSeparator);

// Folder and file name are joined with one separator and nothing is normalised: a folder already
// ending in one yields two, and an empty folder yields the separator plus "cbase.fdb". A
// "localhost:" in front passes through untouched.
TEST(SessionNames, DatabaseNamesAreJoinedAsPlainText) {
  const std::string& s = kSeparator;
  EXPECT_EQ(MainDatabaseName("/srv/acs"), "/srv/acs" + s + "cbase.fdb");
  EXPECT_EQ(MainDatabaseName("/srv/acs" + s), "/srv/acs" + s + s + "cbase.fdb");
  EXPECT_EQ(PhotoDatabaseName("localhost:/srv/acs"), "localhost:/srv/acs" + s + "gbase.fdb");
  EXPECT_EQ(MainDatabaseName(""), s + "cbase.fdb");
}

// No database is created here, so an attempt to connect during construction would fail and leave a
// line in lines_. The error state starts with an empty text and the time of construction.
TEST_F(SessionTest, SetupConnectsNothingAndStartsTheErrorState) {
  auto session = MakeSession(Embedded(true));
  EXPECT_FALSE(session->Connected());
  EXPECT_EQ(session->LastError(), "");
  EXPECT_EQ(session->ErrorTime(), clock_.Now());
  EXPECT_FALSE(session->Main().IsOpen());
  EXPECT_EQ(session->MainDatabase(), folder_->Path() + kSeparator + "cbase.fdb");
  EXPECT_TRUE(lines_.empty());
}

// A successful Connect() opens the databases but leaves the Connected() flag alone; the caller
// raises it with SetConnected(true). A second call on open connections succeeds without attaching
// again, which the unchanged attachment id shows.
TEST_F(SessionTest, ConnectOpensBothDatabasesAndLeavesConnectedToTheWorker) {
  CreateTestDatabase(folder_->Path());
  auto session = MakeSession(Embedded(true));
  EXPECT_TRUE(session->Connect());
  EXPECT_TRUE(session->Main().IsOpen());
  EXPECT_FALSE(session->Connected());  // the worker decides
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(LockIsFree());
  const int64_t id = AttachmentId(*session);
  EXPECT_TRUE(session->Connect());  // open connections are kept
  EXPECT_EQ(AttachmentId(*session), id);
}

// The query object only reads, the statement object writes, and the end of
// an exchange session ends whatever is still active while the connection
// stays open.
TEST_F(SessionTest, QueryReadsReadOnlyAndTheSessionsEndEndsEveryTransaction) {
  CreateTestDatabase(folder_->Path());
  auto session = MakeSession(Embedded(true));
  ASSERT_TRUE(session->Connect());
  const int64_t id = AttachmentId(*session);
  Query& query = session->GetQuery();
  // Firebird's monitoring table reports on the very transaction that runs this query; 1 in
  // MON$READ_ONLY means it cannot write.
  query.SetSql(
      "SELECT MON$READ_ONLY FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = "
      "CURRENT_TRANSACTION");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(0), "1");
  Statement& statement = session->GetStatement();
  // The open unit keeps Execute() from committing by itself. Without a unit the row is committed
  // at once, as CommitsAreSeenByAnotherAttachmentThroughTheServer relies on.
  Unit unit(statement.GetTransaction());
  statement.SetSql("INSERT INTO fb_evn (id, dvs) VALUES (1, '0001000A')");
  statement.Execute();
  EXPECT_TRUE(query.GetTransaction().IsActive());
  EXPECT_TRUE(statement.GetTransaction().IsActive());
  session->EndTransactions();
  EXPECT_FALSE(query.GetTransaction().IsActive());
  EXPECT_FALSE(statement.GetTransaction().IsActive());
  EXPECT_EQ(AttachmentId(*session), id);  // the same connection
  // The same query object is used again after its transaction was ended, so EndTransactions() must
  // leave it able to start a new one.
  query.SetSql("SELECT count(*) FROM fb_evn");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(0), "0");  // what no unit committed is gone
}

// The doubled separator appears in the name the session reports, and the database still opens,
// because the file system treats repeated separators as one.
TEST_F(SessionTest, PathEndingInSlashIsUsedAsItStands) {
  CreateTestDatabase(folder_->Path());
  SessionSettings settings = Embedded(true);
  settings.db_name += kSeparator;
  auto session = MakeSession(settings);
  EXPECT_EQ(session->MainDatabase(), folder_->Path() + kSeparator + kSeparator + "cbase.fdb");
  EXPECT_TRUE(session->Connect()) << (lines_.empty() ? "" : lines_[0]);
}

// Two ways to fail are covered: a path where no file exists, and a file that exists but is no
// library. Both have to end as a logged "DB:" error naming the library, with the lock released,
// and not as an exception out of Connect().
TEST_F(SessionTest, LibraryThatCannotBeLoadedIsAConnectError) {
  CreateTestDatabase(folder_->Path());
  const std::string not_a_library = folder_->Path() + "/libfbclient.so";
  { std::ofstream(not_a_library) << "not a library"; }
  for (const std::string& library : {folder_->Path() + "/missing/libfbclient.so", not_a_library}) {
    // Both rounds log into the same vector; without this the second would find two lines.
    lines_.clear();
    SessionSettings settings = Embedded(false);
    settings.db_lib = library;
    auto session = MakeSession(settings);
    EXPECT_FALSE(session->Connect());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind(std::string(kPrefix) + "DB:", 0), 0u) << lines_[0];
    EXPECT_NE(lines_[0].find(library), std::string::npos) << lines_[0];
    EXPECT_EQ(session->LastError(), lines_[0].substr(std::strlen(kPrefix)));
    EXPECT_TRUE(LockIsFree());
  }
}

// The loader must follow the link to the packaged library although the link lies in a different
// folder than its target.
TEST_F(SessionTest, ClientLibraryThroughASymlinkInTheProgramFolder) {
  CreateTestDatabase(folder_->Path());
  const std::string link = folder_->Path() + "/libfbclient.so";
  std::filesystem::create_symlink(PackagedClientLibrary(), link);
  SessionSettings settings = Embedded(true);
  settings.db_lib = link;
  auto session = MakeSession(settings);
  EXPECT_TRUE(session->Connect());
}

TEST_F(SessionTest, RepeatedConnectErrorIsLoggedOnceUntilTheTextChanges) {
  auto session = MakeSession(Embedded(false));  // no database yet
  EXPECT_FALSE(session->Connect());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("cbase.fdb"), std::string::npos) << lines_[0];
  const std::string first = session->LastError();

  // Moves the clock on, so that the ErrorTime() check below can tell a renewed time from the one
  // of the first failure.
  clock_.Sleep(31'000);
  EXPECT_FALSE(session->Connect());
  EXPECT_EQ(lines_.size(), 1u);                   // same text: silence
  EXPECT_EQ(session->ErrorTime(), clock_.Now());  // but the time moves on

  session->RecordError("JSON format error");  // a different error in between
  EXPECT_FALSE(session->Connect());
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[1], std::string(kPrefix) + "JSON format error");
  EXPECT_EQ(lines_[2], std::string(kPrefix) + first);
  EXPECT_TRUE(LockIsFree());

  CreateTestDatabase(folder_->Path());
  EXPECT_TRUE(session->Connect());
  EXPECT_EQ(session->LastError(), first);  // never cleared
}

// The main database is opened before the photo database, and a failure of the second does not
// close the first. A later Connect() therefore opens just what is still missing, and the main
// attachment keeps its id.
TEST_F(SessionTest, MissingPhotoDatabaseFailsConnectAndKeepsTheMainConnection) {
  CreateTestDatabase(folder_->Path());
  // Renamed rather than deleted, so the same file can come back for the second half of the test.
  std::filesystem::rename(folder_->Path() + "/gbase.fdb", folder_->Path() + "/gbase.away");
  auto session = MakeSession(Embedded(true));
  EXPECT_FALSE(session->Connect());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("gbase.fdb"), std::string::npos) << lines_[0];
  EXPECT_TRUE(session->Main().IsOpen());
  const int64_t id = AttachmentId(*session);

  std::filesystem::rename(folder_->Path() + "/gbase.away", folder_->Path() + "/gbase.fdb");
  EXPECT_TRUE(session->Connect());
  EXPECT_EQ(AttachmentId(*session), id);  // not opened again
}

TEST_F(SessionTest, StatementFailureLogsDropsAndRecordsTheError) {
  CreateTestDatabase(folder_->Path());
  auto session = MakeSession(Embedded(true));
  ASSERT_TRUE(session->Connect());
  session->SetConnected(true);
  // Separates the time of the failure from the construction time, which ErrorTime() holds at
  // first.
  clock_.Sleep(5000);

  // RunGuarded turns an exception of the function into a logged and recorded error, closes the
  // connection, clears Connected() and returns false. The missing table makes the server reject
  // the statement, and its message names the table in upper case. Unlike a connect error, this
  // line carries no "DB:".
  const bool ok = session->RunGuarded([&] {
    Query& query = session->GetQuery();
    query.SetSql("SELECT id FROM fb_nothing WHERE id>:lastevnid");
    query.SetParam("lastevnid", int64_t{0});
    query.Open();
  });
  EXPECT_FALSE(ok);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind(kPrefix, 0), 0u);
  EXPECT_EQ(lines_[0].find("DB:"), std::string::npos);
  EXPECT_NE(lines_[0].find("FB_NOTHING"), std::string::npos) << lines_[0];
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Main().IsOpen());
  // Recorded, so that the next pass waits out the error pause.
  EXPECT_EQ(session->LastError(), lines_[0].substr(std::strlen(kPrefix)));
  EXPECT_EQ(session->ErrorTime(), clock_.Now());
  // The error was recorded at this very moment, so the pause has its full length still to run:
  // 31,000 ms on the test clock.
  const int64_t failed_at = clock_.Milliseconds();
  ErrorPause(clock_, session->State(), terminated_);
  EXPECT_EQ(clock_.Milliseconds() - failed_at, 31'000);

  // Any error of the stretch counts, not only the database's.
  EXPECT_FALSE(session->RunGuarded([] { throw std::runtime_error("bad row"); }));
  EXPECT_EQ(lines_.back(), std::string(kPrefix) + "bad row");
  EXPECT_EQ(session->LastError(), "bad row");

  // A connect error after a statement failure differs from LastError, so its
  // "DB:" line is written.
  std::filesystem::rename(folder_->Path() + "/cbase.fdb", folder_->Path() + "/cbase.away");
  // The statement failure closed the main connection, so Connect() really has to open the file
  // again and misses it.
  EXPECT_FALSE(session->Connect());
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2].rfind(std::string(kPrefix) + "DB:", 0), 0u) << lines_[2];
  std::filesystem::rename(folder_->Path() + "/cbase.away", folder_->Path() + "/cbase.fdb");

  // The next pass connects again and the same objects work.
  EXPECT_TRUE(session->Connect());
  EXPECT_TRUE(session->RunGuarded([&] {
    Statement& statement = session->GetStatement();
    statement.SetSql(
        "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)");
    statement.SetParam("v1", int64_t{5});
    statement.SetParam("v2", int64_t{1001});
    statement.SetParam("v3", "Sales");
    statement.SetParam("v4", "clWhite");
    statement.SetParam("v5", "");
    statement.Execute();
  }));
  // Still the three lines from before: neither the reconnect nor the successful insert logs
  // anything.
  EXPECT_EQ(lines_.size(), 3u);
}

// The lock is held by this thread while Connect() runs on another, so the call has to block until
// the lock is given up.
TEST_F(SessionTest, ConnectWaitsForConnectLock) {
  CreateTestDatabase(folder_->Path());
  auto session = MakeSession(Embedded(false));
  std::unique_lock held(connect_lock_);
  auto connected = std::async(std::launch::async, [&] { return session->Connect(); });
  // Real time, not clock_. A timeout here means Connect() has not returned; without waiting for
  // the lock it would open the local file and finish.
  EXPECT_EQ(connected.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Has to come before get(), which would otherwise wait for a Connect() that waits for this
  // thread.
  held.unlock();
  EXPECT_TRUE(connected.get());
  EXPECT_TRUE(LockIsFree());
}

// No database exists, so Connect() fails and tries to log. The exception from the log must not
// escape it: the result is still false, the error is still recorded and the lock is still
// released.
TEST_F(SessionTest, LogThatThrowsChangesNothing) {
  auto session = std::make_unique<Session>(
      Embedded(false), connect_lock_, kPrefix,
      [](const std::string&) { throw std::runtime_error("journal full"); },
      [this] { return clock_.Now(); });
  EXPECT_FALSE(session->Connect());
  EXPECT_EQ(session->LastError().rfind("DB:", 0), 0u);
  EXPECT_TRUE(LockIsFree());
}

// ---------------------------------------------------------------------------
// Through the server

class ServerSessionTest : public SessionTest {
 protected:
  // GTEST_SKIP returns from SetUp, and the test body is then not run. Coming first, it also saves
  // making a folder that no test would use.
  void SetUp() override {
    if (!testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    SessionTest::SetUp();
    CreateTestDatabase(folder_->Path());
  }

  SessionSettings Server(const std::string& host, const std::string& password) {
    return SessionSettings{host + ":" + folder_->Path(), PackagedClientLibrary(), "SYSDBA",
                           password, true};
  }
};

TEST_F(ServerSessionTest, PasswordIsChecked) {
  // A suffix makes the password differ from the real one, whatever the environment sets.
  auto session = MakeSession(Server("localhost", ServerPassword() + "-wrong"));
  EXPECT_FALSE(session->Connect());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            std::string(kPrefix) +
                "DB:Your user name and password are not defined. Ask your database administrator "
                "to set up a Firebird login.");

  auto good = MakeSession(Server("localhost", ServerPassword()));
  EXPECT_TRUE(good->Connect());
  // The second session logs into the same vector, so an unchanged size shows that the good login
  // wrote nothing.
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(ServerSessionTest, ServerDownAtStartThenBackThenLostMidSession) {
  orlen::testing::TcpForwarder forwarder;
  forwarder.Stop();
  auto session =
      MakeSession(Server("127.0.0.1/" + std::to_string(forwarder.Port()), ServerPassword()));

  // Down: one line, then silence while the text repeats.
  for (int pass = 0; pass < 3; ++pass) {
    // Passes the time on the test clock as the worker would between two attempts, so three passes
    // need no real waiting for the pause.
    ErrorPause(clock_, session->State(), terminated_);
    EXPECT_FALSE(session->Connect());
  }
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("DB:Unable to complete network request"), std::string::npos)
      << lines_[0];
  EXPECT_TRUE(LockIsFree());

  // Back: the next Connect succeeds.
  forwarder.Start();
  EXPECT_TRUE(session->Connect());
  session->SetConnected(true);
  EXPECT_GT(AttachmentId(*session), 0);

  // Lost while connected: the statement fails, the session drops without
  // hanging on the broken link, and reconnects when the server is back.
  forwarder.Stop();
  // Opening the query throws on the cut link and RunGuarded catches it. The link was cut before
  // the session was told anything, so the statement itself is what discovers the loss.
  EXPECT_FALSE(session->RunGuarded([&] { AttachmentId(*session); }));
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Main().IsOpen());
  forwarder.Start();
  EXPECT_TRUE(session->Connect());
  EXPECT_TRUE(session->RunGuarded([&] { AttachmentId(*session); }));
}

// Two sessions mean two attachments, so the reader can find the row only if the writer's Execute()
// committed it. No Unit is open on the writer, and no commit is called here.
TEST_F(ServerSessionTest, CommitsAreSeenByAnotherAttachmentThroughTheServer) {
  // The statement's commit is visible at once to another attachment.
  auto writer = MakeSession(Server("localhost", ServerPassword()));
  auto reader = MakeSession(Server("localhost", ServerPassword()));
  ASSERT_TRUE(writer->Connect());
  ASSERT_TRUE(reader->Connect());
  Statement& statement = writer->GetStatement();
  statement.SetSql(
      "INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh) VALUES (:id,:dt,3,0,:d,0,'')");
  statement.SetParam("id", int64_t{1});
  statement.SetParam("dt", DateTime{2026, 12, 13, 8, 0, 0, 0});
  statement.SetParam("d", "0001000A");
  statement.Execute();
  Query& query = reader->GetQuery();
  query.SetSql(
      "SELECT a.id,a.dt,b.tabnum FROM fb_evn a LEFT JOIN fb_usr b ON (b.id=a.usr) "
      "WHERE (a.dvs = '0001000A') AND a.id>:lastevnid ORDER BY a.id");
  query.SetParam("lastevnid", int64_t{0});
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(0), "1");
  // The stored time is counted as it stands, without a time zone: 2026-12-13 is day 20,800 after
  // 1970-01-01, so 20,800 * 86,400 + 8 * 3,600 = 1,797,148,800 seconds.
  EXPECT_EQ(MillisecondsSince1970(query.AsDateTime(1)) / 1000, 1797148800);
  // The LEFT JOIN keeps the event when no user matches; tabnum is then NULL, and AsText reads it
  // as an empty text.
  EXPECT_EQ(query.AsText(2), "");
  EXPECT_FALSE(query.Next());
}

}  // namespace
}  // namespace orlen::db
