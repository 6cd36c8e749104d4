// A failure that repeats on every attempt, in both workers at once, while the
// service runs as a real process: two owned users with one personnel number
// (the import's load of its users fails) and an exported event that the
// database cannot deliver (its time is a text that is no time, behind a view
// in place of the event table, so the collection of the events fails). Each
// worker logs the error, drops its connection and waits out the error pause
// of 31 s before it tries again: over 75 s at most three requests to the
// exchange server per worker and one set of lines per attempt, not one every
// 100 ms. Once the data is mended both workers go back to normal work.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "service/db/test_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatched = 75s;

int64_t CountPrefix(const Rows& journal, const std::string& prefix) {
  return std::count_if(journal.begin(), journal.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

TEST(RepeatingFailure, BothWorkersTryOncePerErrorPauseAndResumeWhenMended) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  e2e::Site site("repeating-failure");
  const std::vector<ReplyUser> users = MakeUsers(20);
  site.WriteUsers(ReplyJson(users));
  const std::string answers = site.Root() + "/exchange/answers.log";
  site.StartSimulator({"--answer-log", answers});
  demo::ServiceSettings settings;
  settings.import_interval = 0;
  settings.export_interval = 0;
  settings.debug = false;
  site.InstallService(settings);
  Database database(site.DatabaseFolder() + "/cbase.fdb");
  AddEvents(database, 100);
  for (int id : {900001, 900002}) {
    database.Execute("INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES (" +
                     std::to_string(id) + ",'Twin','Tom','','P00001',NULL,'Orlenbridge')");
  }
  // The events move to a table of their own; fb_evn becomes a view that
  // fails to convert the time of any event whose key is "BAD".
  database.Execute(
      "CREATE TABLE fb_evn_rows (id BIGINT NOT NULL PRIMARY KEY, dt TIMESTAMP, evn INTEGER, "
      "evnh INTEGER, dvs VARCHAR(20), usr BIGINT, ekeyh VARCHAR(20))");
  database.Execute("INSERT INTO fb_evn_rows SELECT id,dt,evn,evnh,dvs,usr,ekeyh FROM fb_evn");
  database.Execute("DROP TABLE fb_evn");
  database.Execute(
      "CREATE VIEW fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh) AS SELECT id,CASE WHEN ekeyh='BAD' "
      "THEN CAST('no time' AS TIMESTAMP) ELSE dt END,evn,evnh,dvs,usr,ekeyh FROM fb_evn_rows");
  const int64_t bad_event = database.Number("SELECT max(id) FROM fb_evn") + 1;
  database.Execute("INSERT INTO fb_evn_rows (id,dt,evn,evnh,dvs,usr,ekeyh) VALUES (" +
                   std::to_string(bad_event) + ",CURRENT_TIMESTAMP,3,0,'DR0100A10001',NULL,'BAD')");

  site.StartService();
  std::this_thread::sleep_for(kWatched);
  const Rows journal = site.Journal();
  const AnswerLog log = ReadAnswerLog(answers);
  std::string text;
  for (const std::string& line : journal) text += line + "\n";

  // Requests: one per attempt, at most three in 75 s (at 0, 31 and 62 s), and
  // more than one (the workers do try again).
  std::printf("in %lld s: import requests %lld, last-event requests %lld, uploads %lld\n",
              static_cast<long long>(kWatched.count()), static_cast<long long>(log.imports),
              static_cast<long long>(log.last_event_answers), static_cast<long long>(log.uploads));
  EXPECT_GE(log.imports, 2);
  EXPECT_LE(log.imports, 3);
  EXPECT_GE(log.last_event_answers, 2);
  EXPECT_LE(log.last_event_answers, 3);
  EXPECT_EQ(log.uploads, 0);

  // Lines: per attempt one connection line, one session line and one error
  // line of each worker, and nothing else.
  const std::string import_error =
      "[ExImportThread][ERROR]Personnel number \"P00001\" occurs twice";
  const std::string export_error =
      "[ExExportThread][ERROR]conversion error from string \"no time\"";
  EXPECT_EQ(CountPrefix(journal, "[ExImportThread][INFO]DB connection successful"), log.imports)
      << text;
  EXPECT_EQ(CountPrefix(journal, "[ExImportThread][INFO]Start session #"), log.imports);
  EXPECT_EQ(CountPrefix(journal, import_error), log.imports);
  EXPECT_EQ(CountPrefix(journal, "[ExImportThread][ERROR]"), log.imports);
  EXPECT_EQ(CountPrefix(journal, "[ExExportThread][INFO]DB connection successful"),
            log.last_event_answers);
  EXPECT_EQ(CountPrefix(journal, "[ExExportThread][INFO]Start session (LEID=0)"),
            log.last_event_answers);
  EXPECT_EQ(CountPrefix(journal, export_error), log.last_event_answers);
  EXPECT_EQ(CountPrefix(journal, "[ExExportThread][ERROR]"), log.last_event_answers);
  EXPECT_EQ(CountPrefix(journal, "[ExImportThread][INFO]End session"), 0);
  EXPECT_EQ(CountPrefix(journal, "[ExExportThread][INFO]End session"), 0);

  // Mended: both workers work normally again after the pause.
  database.Execute("DELETE FROM fb_usr WHERE id=900002");
  database.Execute("UPDATE fb_evn_rows SET ekeyh='00FACE01' WHERE id=" + std::to_string(bad_event));
  const std::set<int64_t> exported = ExportedEventIds(database);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::multiset<int64_t> received = ReceivedEventIds(site.EventsFile());
        return OwnedUsers(database) == ExpectedUsers(users) &&
               OwnedKeys(database) == ExpectedKeys(users) &&
               std::set<int64_t>(received.begin(), received.end()) == exported;
      },
      60s))
      << [&] {
           std::string all;
           for (const std::string& line : site.Journal()) all += line + "\n";
           return all;
         }();
  EXPECT_TRUE(site.WaitForMessage("[ExImportThread][INFO]End session #", 10s));
  EXPECT_TRUE(site.WaitForMessage("[ExExportThread][INFO]End session. Events sent:", 10s));
  EXPECT_EQ(ReceivedEventIds(site.EventsFile()).size(), exported.size());
  ASSERT_TRUE(site.Service()->Running());
  EXPECT_EQ(site.StopService(), 0);
}

}  // namespace
}  // namespace orlen::faults
