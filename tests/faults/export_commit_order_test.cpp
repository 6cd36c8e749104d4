// Two writers of the installation share the event sequence and commit 20 to
// 150 ms after taking their ids, 500 events a second between them for 15 s,
// while the export runs at every pass against the exchange simulator. An
// event whose id was taken before a higher one but committed after it is
// invisible when the higher one goes out; the export then sends only what
// the settle time has let every writer commit. Without the settle time
// (export_settle=0) the late ones fall below the LEID and are lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "demo/site.h"
#include "service/db/test_support.h"
#include "service/export/export_thread.h"
#include "service/journal/journal.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWriting = 15s;
constexpr auto kEventEvery = 4ms;  // per writer: 250 a second each

// One writer: its own connection and transaction. It takes each id as its
// event is due, and after one to twenty events commits 20 to 150 ms after
// the last id it took; the events that came due meanwhile follow at once.
// (A db::Statement commits at once, so the insert goes through a query.) A
// database error ends it and is left in `error`.
void Writer(const std::string& file, unsigned seed, Clock::time_point until,
            std::string& error) try {
  db::Connection connection(demo::Settings(file, db::testing::ServerPassword()));
  connection.Open();
  db::Transaction transaction(connection);
  db::Query insert(transaction);
  insert.SetSql(
      "EXECUTE BLOCK RETURNS (n BIGINT) AS BEGIN INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh) "
      "VALUES (NEXT VALUE FOR evn_seq, CURRENT_TIMESTAMP, 3, 0, 'DR0100A10001', NULL, '00FACE01') "
      "RETURNING id INTO n; SUSPEND; END");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> events(1, 20), delay_ms(20, 150);
  Clock::time_point due = Clock::now();
  while (due < until) {
    for (int n = events(random); n > 0 && due < until; --n, due += kEventEvery) {
      std::this_thread::sleep_until(due);
      insert.Open();
      insert.Next();
      insert.Close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    transaction.Commit();
  }
} catch (const std::exception& e) {
  error = e.what();
}

class ExportCommitOrder : public DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    if (IsSkipped()) return;
    database_->Execute("CREATE SEQUENCE evn_seq");
    database_->Execute("ALTER SEQUENCE evn_seq RESTART WITH 1000");
  }

  struct Outcome {
    size_t exported = 0, received = 0, lost = 0;
  };

  // The writers for 15 s with the export running, then until the export has
  // passed the last event.
  Outcome Run(int32_t settle) {
    testing::TempDir sim_dir;
    const std::string events = sim_dir / "events.jsonl";
    testing::SimProcess sim(sim_dir, {"--port", "0", "--events", events});
    EXPECT_GT(sim.Port(), 0) << sim.Stderr();

    WorkerSettings s = WorkerSettingsFor(sim.Url("/export"));
    s.export_settle = settle;
    TExExportThread worker(s);  // the real clock: the writers' delays are real
    worker.Start();

    const Clock::time_point until = Clock::now() + kWriting;
    std::string errors[2];
    std::thread first(Writer, file_, 1u, until, std::ref(errors[0]));
    std::thread second(Writer, file_, 2u, until, std::ref(errors[1]));
    first.join();
    second.join();

    EXPECT_EQ(errors[0] + errors[1], "");

    Outcome outcome;
    const std::set<int64_t> exported = ExportedEventIds(*database_);
    const int64_t last = *exported.rbegin();
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::multiset<int64_t> received = ReceivedEventIds(events);
          return !received.empty() && *received.rbegin() == last;
        },
        60s))
        << "the export did not reach the last event";
    worker.Terminate();
    worker.WaitFor();
    const std::multiset<int64_t> received = ReceivedEventIds(events);
    outcome.exported = exported.size();
    outcome.received = received.size();
    for (int64_t id : exported) outcome.lost += received.count(id) == 0;
    EXPECT_EQ(std::set<int64_t>(received.begin(), received.end()).size(), received.size())
        << "events stored twice";
    std::printf("export_settle=%d: events exported %zu, received %zu, lost %zu\n", settle,
                outcome.exported, outcome.received, outcome.lost);
    return outcome;
  }
};

TEST_F(ExportCommitOrder, WithTheSettleTimeEveryEventArrivesOnce) {
  const Outcome outcome = Run(kDefaultExportSettle);
  EXPECT_GT(outcome.exported, 7000u);  // the demo's own events and 7,500 written
  EXPECT_EQ(outcome.lost, 0u);
  EXPECT_EQ(outcome.received, outcome.exported);
}

// The same without the settle time: the test sees the loss it guards against.
TEST_F(ExportCommitOrder, WithoutTheSettleTimeLateCommitsAreLost) {
  const Outcome outcome = Run(0);
  EXPECT_GT(outcome.exported, 7000u);
  EXPECT_GT(outcome.lost, 0u);
}

}  // namespace
}  // namespace orlen::faults
