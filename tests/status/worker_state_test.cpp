// The state both workers keep for the operators, over real runs: the workers
// in this process on a test clock, a real database opened in-process, the
// exchange simulator as a real process, the state board writing its file;
// and the verdict of "-status" taken at the test clock's time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/export/export_thread.h"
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

  void StartSim(int port = 0) {
    sim_ = std::make_unique<testing::SimProcess>(
        dir_, std::vector<std::string>{"--port", std::to_string(port), "--users",
                                       dir_ / "users.json", "--events", dir_ / "events.jsonl"});
    ASSERT_GT(sim_->Port(), 0) << sim_->Stderr();
    port_ = sim_->Port();
  }

  // Both workers, every minute, reporting to the board.
  void StartWorkers(int32_t batch = kDefaultExportBatch) {
    board_ = std::make_unique<StateBoard>(dir_ / "status.json", 77,
                                          [this] { return StampOf(clock_.Now()); });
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
    export_ = std::make_unique<TExExportThread>(s, clock_, [this](const WorkerState& w) {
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

}  // namespace
}  // namespace orlen
