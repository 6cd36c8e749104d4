// Events committed while the export collects. Read-committed, a batch of
// events committed in the middle of a collection shows only from where the
// collection had got to; the LEID then moves past the rest, and they are never
// sent. The export reads in a snapshot instead, ended after each collection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "demo/site.h"
#include "service/db/test_support.h"
#include "service/export/export_thread.h"
#include "service/journal/journal.h"
#include "service/worker/test_clock.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

using ExportSnapshot = DemoSiteTest;

// What the export relies on: one view from the snapshot's start, whatever
// commits meanwhile, and the rows committed since once it has ended.
TEST_F(ExportSnapshot, SeesNothingCommittedAfterItsStartUntilItEnds) {
  db::Connection connection(demo::Settings(file_, db::testing::ServerPassword()));
  connection.Open();
  db::Transaction snapshot(connection, db::Isolation::kSnapshot);
  db::Query query(snapshot);
  auto count = [&] {
    query.SetSql("SELECT count(*) FROM fb_evn");
    query.Open();
    query.Next();
    const int64_t n = query.AsInt64(0);
    query.Close();
    return n;
  };
  query.SetSql("SELECT id FROM fb_evn ORDER BY id");
  query.Open();
  ASSERT_TRUE(query.Next());  // the demo's eight events; reading has begun
  const int added = AddEvents(*database_, 1000);
  int64_t read = 1;
  while (query.Next()) ++read;
  EXPECT_EQ(read, 8);
  EXPECT_EQ(count(), 8);
  snapshot.Commit();
  EXPECT_EQ(count(), 8 + added);
  // It reads only.
  db::Statement insert(snapshot);
  insert.SetSql("DELETE FROM fb_evn");
  EXPECT_THROW(insert.Execute(), db::Error);
}

// Batches of events committed while the export collects back to back: every
// exported event arrives, none twice.
TEST_F(ExportSnapshot, BatchesCommittedDuringCollectionsAllArrive) {
  testing::TempDir sim_dir;
  const std::string events = sim_dir / "events.jsonl";
  testing::SimProcess sim(sim_dir, {"--port", "0", "--events", events});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();

  // Moves as the test waits (a sleep at a time while the worker sleeps).
  testing::TestClock clock({2026, 12, 13, 8, 0, 0, 0});
  TExExportThread worker(WorkerSettingsFor(sim.Url("/export")), clock);
  worker.Start();

  // Each batch is one transaction, large enough that collections are under
  // way when it commits.
  for (int batch = 0; batch < 5; ++batch) AddEvents(*database_, 10000);
  const std::set<int64_t> exported = ExportedEventIds(*database_);
  EXPECT_TRUE(clock.RunUntil([&] {
    const std::multiset<int64_t> received = ReceivedEventIds(events);
    return std::set<int64_t>(received.begin(), received.end()) == exported;
  }));
  const std::multiset<int64_t> received = ReceivedEventIds(events);
  const std::set<int64_t> distinct(received.begin(), received.end());
  EXPECT_EQ(distinct.size(), exported.size()) << "events never sent";
  EXPECT_EQ(received.size(), exported.size()) << "events stored twice";
  worker.Terminate();
  clock.RunFree();
  worker.WaitFor();
}

}  // namespace
}  // namespace orlen::faults
