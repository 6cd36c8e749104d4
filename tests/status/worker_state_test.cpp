// The state both workers keep for the operators, over real runs: the workers
// in this process on a test clock, a real database opened in-process, the
// exchange simulator as a real process, the state board writing its file;
// and the verdict of "-status" taken at the test clock's time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/export/export_thread.h"
#include "service/export/records.h"
#include "service/import/import_thread.h"
#include "service/import/test_db.h"
#include "service/journal/journal.h"
#include "service/status/state_board.h"
#include "service/status/status_report.h"
#include "service/worker/test_clock.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace orlen {
namespace {

using testing::TestClock;

const char* kUsers = R"({"d":[
  {"t":"T1","n":"Ivanov Ivan","k":"1;2","c":"Sales"},
  {"t":"T2","n":"Петров  Пётр","k":"0A","c":"Склад"}
]})";

// One door of the access scheme 77 (testing::kBase).
const char* kDoor =
    "INSERT INTO fb_odo2 (ob, kont) VALUES (77, 'ABCD00000AC0');\n"
    "INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC0', 'Gate 1', 0);\n";

// `count` events from id `first` on, a minute apart from `from`, of an
// exported kind (evn 3, evnh 0) unless told otherwise.
std::string Events(int64_t first, int count, const char* from, const char* kind = "3, 0") {
  return "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(count) +
         ") DO BEGIN INSERT INTO fb_evn VALUES (" + std::to_string(first) +
         " + :i, DATEADD(:i MINUTE TO TIMESTAMP '" + from + "'), " + kind +
         ", 'ABCD00000AC0', NULL, '01'); i = i + 1; END END";
}

class WorkerStateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    SetJournalFolder(dir_ / "");
    SetExchangeId("EX");
    SetDebugMode(false);
    db_.Run(testing::kBase);
    db_.Run(kDoor);
    testing::WriteFile(dir_ / "users.json", kUsers);
  }
  void TearDown() override {
    Stop();
    import_.reset();
    export_.reset();
  }

  // Moves the clock on, a sleep at a time, until `done` holds.
  bool WaitUntil(const std::function<bool()>& done) { return clock_.RunUntil(done); }

  // Asks both workers to stop and lets the clock run until they have.
  void Stop() {
    for (Worker* w : {static_cast<Worker*>(import_.get()), static_cast<Worker*>(export_.get())})
      if (w) w->Terminate();
    clock_.RunFree();
    for (Worker* w : {static_cast<Worker*>(import_.get()), static_cast<Worker*>(export_.get())})
      if (w) w->WaitFor();
  }

  void StartSim(int port = 0, const std::vector<std::string>& faults = {}) {
    std::vector<std::string> args{"--port",   std::to_string(port), "--users", dir_ / "users.json",
                                  "--events", dir_ / "events.jsonl"};
    args.insert(args.end(), faults.begin(), faults.end());
    sim_ = std::make_unique<testing::SimProcess>(dir_, args);
    ASSERT_GT(sim_->Port(), 0) << sim_->Stderr();
    port_ = sim_->Port();
  }

  // Both workers, every minute, reporting to the board. `fail` runs before
  // each report of the export and may throw, as a publisher out of memory.
  void StartWorkers(int32_t batch = kDefaultExportBatch, std::function<void()> fail = {}) {
    board_ = std::make_unique<StateBoard>(
        dir_ / "status.json", 77, [this] { return StampOf(clock_.Now()); },
        [this] { return clock_.SteadyMilliseconds(); });
    WorkerSettings s;
    s.db_name = db_.Folder();
    s.db_lib = db::PackagedClientLibrary();
    s.db_user = "SYSDBA";
    s.db_pass = "masterkey";
    s.sig_login = "site-7";
    s.interval = 1;
    s.export_batch = batch;
    s.export_settle = 0;
    s.sig_url = "http://127.0.0.1:" + std::to_string(port_) + "/import";
    import_ = std::make_unique<TExImportThread>(
        s, clock_, [this](const WorkerState& w) { board_->ReportImport(w); });
    s.sig_url = "http://127.0.0.1:" + std::to_string(port_) + "/export";
    export_ = std::make_unique<TExExportThread>(s, clock_, [this, fail](const WorkerState& w) {
      if (fail) fail();
      {
        std::lock_guard lock(mutex_);
        exports_.emplace_back(w, StampOf(clock_.Now()));
      }
      board_->ReportExport(w);
    });
    import_->Start();
    export_->Start();
  }

  StatusVerdict Verdict() {
    return Evaluate({dir_ / "", 77, board_->State(), "", StampOf(clock_.Now())}, {});
  }

  std::string Journal() { return testing::ReadFile(dir_ / "orlenbridge.log"); }
  int Count(const std::string& line) {
    const std::string journal = Journal();
    int n = 0;
    for (size_t at = journal.find(line); at != std::string::npos; at = journal.find(line, at + 1))
      ++n;
    return n;
  }

  testing::TempDir dir_;
  testing::TestDb db_;
  // Both workers sleep on it.
  TestClock clock_{{2026, 3, 10, 8, 0, 0, 0}, 2};
  std::unique_ptr<testing::SimProcess> sim_;
  int port_ = 0;
  std::unique_ptr<StateBoard> board_;
  std::unique_ptr<TExImportThread> import_;
  std::unique_ptr<TExExportThread> export_;
  std::mutex mutex_;
  std::vector<std::pair<WorkerState, Stamp>> exports_;  // each state the export reported, when
};

TEST_F(WorkerStateRun, HealthyThenTheExchangeServerDownThenBack) {
  db_.Connection().ExecuteImmediate(Events(1501, 3, "2026-03-10 07:00:00"));
  StartSim();
  // The first sessions run at once; the next ones would be a minute on.
  clock_.HoldAfter(50);
  StartWorkers();
  ASSERT_TRUE(WaitUntil([&] {
    const ServiceState s = board_->State();
    return s.import.last_success && s.exporter.last_success &&
           s.exporter.activity == Activity::kWaiting;
  })) << Journal();
  ServiceState s = board_->State();
  EXPECT_EQ(s.import.last_session->counts, (ImportCounts{2, 0, 0, 0, 0}));
  EXPECT_EQ(s.import.activity, Activity::kWaiting);
  EXPECT_EQ(s.import.next, *s.import.last_success + 60'000);
  EXPECT_EQ(s.exporter.last_session->events_sent, 3);
  EXPECT_EQ(s.exporter.exported->leid, 1503);
  EXPECT_EQ(s.exporter.exported->events_sent, 3);
  EXPECT_EQ(s.exporter.exported->oldest_unsent, std::nullopt);  // nothing waits
  EXPECT_TRUE(s.exporter.exported->lag_read);
  StatusVerdict v = Verdict();
  EXPECT_EQ(v.code, kStatusOk) << v.summary;
  EXPECT_TRUE(v.summary.starts_with("ORLENBRIDGE OK - import succeeded ")) << v.summary;
  // The file holds what the board holds, to the second.
  std::string why;
  const std::optional<ServiceState> file = ReadStateFile(dir_ / "status.json", why);
  ASSERT_TRUE(file) << why;
  EXPECT_EQ(StateText(*file), StateText(board_->State()));

  // The exchange server goes away, and an event comes that cannot be sent,
  // after one of a kind that is never sent.
  sim_.reset();
  db_.Connection().ExecuteImmediate(Events(1504, 1, "2026-03-10 08:00:10", "1, 1"));
  db_.Connection().ExecuteImmediate(Events(1505, 1, "2026-03-10 08:00:30"));
  clock_.Release();
  ASSERT_TRUE(WaitUntil([&] {
    const ServiceState s = board_->State();
    return s.import.failures >= 1 && s.exporter.failures >= 1 && s.exporter.exported->oldest_unsent;
  })) << Journal();
  s = board_->State();
  v = Verdict();
  EXPECT_EQ(v.code, kStatusWarning) << v.summary;
  // The errors as the journal wrote them.
  for (const std::string& line :
       {"[ExImportThread][ERROR]" + s.import.error, "[ExExportThread][ERROR]" + s.exporter.error})
    EXPECT_NE(Journal().find(line + "\r\n"), std::string::npos) << line;
  EXPECT_NE(v.summary.find(s.import.error), std::string::npos) << v.summary;
  // With the client's reason after the result code.
  EXPECT_EQ(s.import.error, "Http ResultCode=500 (connection refused)");
  EXPECT_EQ(s.exporter.exported->oldest_unsent, StampFromText("2026-03-10 08:00:30"));

  // A quarter of an hour later both have failed every half minute: critical.
  ASSERT_TRUE(clock_.Advance(16 * 60));
  s = board_->State();
  v = Verdict();
  EXPECT_EQ(v.code, kStatusCritical) << v.summary;
  EXPECT_NE(v.summary.find("import has not succeeded for "), std::string::npos) << v.summary;
  EXPECT_NE(v.summary.find("export has not succeeded for "), std::string::npos) << v.summary;
  EXPECT_GE(s.exporter.failures, 20);
  EXPECT_NE(s.exporter.activity, Activity::kWaiting);  // in its error pause, or trying again

  // The server is back: both succeed, the event goes, all is well again.
  StartSim(port_);
  ASSERT_TRUE(WaitUntil([&] {
    const ServiceState s = board_->State();
    return s.import.failures == 0 && s.exporter.failures == 0 &&
           s.exporter.exported->leid == 1505 && !s.exporter.exported->oldest_unsent;
  })) << Journal();
  v = Verdict();
  EXPECT_EQ(v.code, kStatusOk) << v.summary;
  EXPECT_EQ(board_->State().exporter.exported->events_sent, 4);

  // Stopped: each worker says so, and its last session ended in order.
  Stop();
  s = board_->State();
  EXPECT_EQ(s.import.activity, Activity::kStopped);
  EXPECT_EQ(s.exporter.activity, Activity::kStopped);
}

// A backlog of 50 events in batches of 10: after each batch the oldest event
// left is 10 minutes younger, until none is left.
TEST_F(WorkerStateRun, TheLagShrinksAsTheBatchesOfABacklogGo) {
  db_.Connection().ExecuteImmediate(Events(2001, 50, "2026-03-10 06:00:00"));
  StartSim();
  StartWorkers(10);
  ASSERT_TRUE(WaitUntil([&] {
    const auto& e = board_->State().exporter;
    return e.exported->events_sent == 50 && e.last_session->events_sent == 0;
  })) << Journal();
  // The state each session left, in order.
  std::vector<std::optional<Stamp>> oldest;
  std::vector<StatusCode> verdicts;
  {
    std::lock_guard lock(mutex_);
    const WorkerState* previous = nullptr;
    for (const auto& [state, at] : exports_) {
      if (state.activity == Activity::kWaiting && state.last_session &&
          (previous == nullptr || previous->activity == Activity::kSession)) {
        oldest.push_back(state.exported->oldest_unsent);
        ServiceState s = board_->State();
        s.exporter = state;
        verdicts.push_back(Evaluate({"", 77, s, "", at}, {}).code);
      }
      previous = &state;
    }
  }
  auto at = [](const char* text) { return std::optional<Stamp>(StampFromText(text).value()); };
  EXPECT_EQ(oldest,
            (std::vector<std::optional<Stamp>>{at("2026-03-10 06:10:00"), at("2026-03-10 06:20:00"),
                                               at("2026-03-10 06:30:00"), at("2026-03-10 06:40:00"),
                                               std::nullopt, std::nullopt}));
  // Over an hour behind: a warning, until the backlog is through.
  EXPECT_EQ(verdicts, (std::vector<StatusCode>{kStatusWarning, kStatusWarning, kStatusWarning,
                                               kStatusWarning, kStatusOk, kStatusOk}));
}

// A publisher that runs out of memory costs its publications, never the
// worker: the export goes on to its next sessions and is seen again once
// the publisher recovers.
TEST_F(WorkerStateRun, APublisherOutOfMemoryNeverEndsTheWorker) {
  db_.Connection().ExecuteImmediate(Events(1501, 2, "2026-03-10 07:00:00"));
  StartSim();
  std::atomic<int> failing{8};
  StartWorkers(kDefaultExportBatch, [&failing] {
    if (failing > 0) {
      --failing;
      throw std::bad_alloc();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return failing == 0; })) << Journal();
  // Sessions go on while nothing is published, and after.
  const int ended = Count("[ExExportThread][INFO]End session.");
  ASSERT_TRUE(WaitUntil([&] {
    return Count("[ExExportThread][INFO]End session.") >= ended + 2 &&
           board_->State().exporter.last_success;
  })) << Journal();
  const ServiceState s = board_->State();
  EXPECT_EQ(s.exporter.exported->leid, 1502);
  EXPECT_NE(s.exporter.activity, Activity::kStopped);
}

// An upload answered without a usable "i" (an HTML page of a proxy): the
// session ends as ever in the journal, but it is no success and counts no
// event as sent.
TEST_F(WorkerStateRun, AnUploadTheServerDidNotConfirmIsNoSuccess) {
  db_.Connection().ExecuteImmediate(Events(1501, 3, "2026-03-10 07:00:00"));
  StartSim(0, {"--only", "upload", "--html"});
  clock_.HoldAfter(50);
  StartWorkers();
  ASSERT_TRUE(WaitUntil([&] {
    const ServiceState s = board_->State();
    return s.exporter.last_session && s.exporter.activity == Activity::kWaiting;
  })) << Journal();
  EXPECT_EQ(Count("[ExExportThread][INFO]End session. Events sent:3\r\n"), 1) << Journal();
  EXPECT_EQ(Count("[ExExportThread][ERROR]"), 0) << Journal();
  const ServiceState s = board_->State();
  EXPECT_EQ(s.exporter.last_session->outcome, SessionRecord::Outcome::kIncomplete);
  EXPECT_EQ(s.exporter.last_session->events_sent, std::nullopt);
  EXPECT_EQ(s.exporter.exported->events_sent, 0);
  EXPECT_EQ(s.exporter.last_success, std::nullopt);
  ASSERT_EQ(s.exporter.problems.size(), 1u);
  EXPECT_EQ(s.exporter.problems[0].name, kProblemUploadUnconfirmed);
  const StatusVerdict v = Verdict();
  EXPECT_EQ(v.code, kStatusWarning) << v.summary;
  EXPECT_NE(v.summary.find("export's last upload of 3 events was answered without a usable \"i\""),
            std::string::npos)
      << v.summary;
}

// The exchange server's LEID above every event id of the database (an older
// backup restored): every session says so in the journal, and the status is
// critical with the same words.
TEST_F(WorkerStateRun, ALeidAboveTheDatabaseIsSaidAtEverySession) {
  db_.Connection().ExecuteImmediate(Events(1, 45, "2026-03-10 07:00:00"));
  // The server holds events up to 1,000,000.
  testing::WriteFile(dir_ / "events.jsonl", "{\"i\":1000000,\"type\":1}\n");
  StartSim();
  StartWorkers();
  const std::string said = *LeidAheadOfDatabase(1000000, 45);
  ASSERT_TRUE(WaitUntil([&] { return Count("[ExExportThread][ERROR]" + said + "\r\n") >= 2; }))
      << Journal();
  // Each session: the error, then its closing line as ever.
  EXPECT_NE(Journal().find("[ExExportThread][ERROR]" + said + "\r\n"), std::string::npos);
  EXPECT_GE(Count("[ExExportThread][INFO]End session. Events sent:0\r\n"), 1);
  const ServiceState s = board_->State();
  ASSERT_EQ(s.exporter.problems.size(), 1u);
  EXPECT_EQ(s.exporter.problems[0], (Problem{kProblemLeidAhead, said}));
  const StatusVerdict v = Verdict();
  EXPECT_EQ(v.code, kStatusCritical) << v.summary;
  EXPECT_NE(v.summary.find(said), std::string::npos) << v.summary;
  EXPECT_EQ(s.exporter.exported->leid, 1000000);
}

}  // namespace
}  // namespace orlen
