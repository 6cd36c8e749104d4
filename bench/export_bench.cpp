// Helper of bench/export_bench.sh (run by hand, not a test).
//   export_bench create FOLDER [events]   cbase.fdb and gbase.fdb in FOLDER: 50 doors of the
//                                         scheme, `events` events (1,000,000), 90% exported kinds
//   export_bench fetch DATABASE [rounds]  times the raw fetch of the export's event query from
//                                         LEID 0 (best of `rounds`, 1), then collects the events
//                                         from LEID 0 in batches of 10,000 records as the worker
//                                         does, timed too (also the first and the last ten full
//                                         batches), and prints the batches' figures; between
//                                         the two, times the read of the highest event id from
//                                         LEID 0 that starts a session with a settle time,
//                                         and what keeping the state adds to each session
//   export_bench password TEXT            the stored form of a database password
// DATABASE is handed to the client library as it stands ("127.0.0.1:/path/cbase.fdb"); the user
// is SYSDBA, the password env ORLEN_FB_PASSWORD (default masterkey).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "service/db/test_support.h"
#include "service/export/events.h"
#include "service/status/state_board.h"
#include "shared/config/password.h"

namespace {

using orlen::db::Connection;
using orlen::db::Query;
using orlen::db::Transaction;

void Create(const std::string& folder, long events) {
  orlen::db::testing::CreateTestDatabase(folder);
  Connection db(orlen::db::testing::EmbeddedSettings(folder + "/cbase.fdb"));
  db.Open();
  db.ExecuteImmediate("INSERT INTO fb_odo (id, name, flag1) VALUES (1, 'Main', 1)");
  db.ExecuteImmediate("INSERT INTO fb_odo (id, name, flag1) VALUES (2, 'Other', 0)");
  // Doors ABCD000000 10 .. 59, all in the scheme; names in Cyrillic with a slash.
  db.ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE d INTEGER = 10; BEGIN WHILE (d < 60) DO BEGIN "
      "INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD000000' || :d, 'Проходная ' || :d || "
      "'/вход', MOD(:d, 2)); "
      "INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'ABCD000000' || :d); d = d + 1; END END");
  db.ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE u INTEGER = 1; BEGIN WHILE (u <= 1000) DO BEGIN "
      "INSERT INTO fb_usr (id, lname, tabnum) VALUES (:u, 'User ' || :u, 'T' || LPAD(:u, 6, "
      "'0')); u = u + 1; END END");
  // Every tenth event is of a kind that is not exported; users 1..1000 exist,
  // higher ones do not, 0 is none.
  db.ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE i BIGINT = 1; DECLARE k INTEGER; BEGIN WHILE (i <= " +
      std::to_string(events) +
      ") DO BEGIN k = MOD(i, 10); "
      "INSERT INTO fb_evn (id, dt, evn, evnh, dvs, usr, ekeyh) VALUES (:i, "
      "DATEADD(:i SECOND TO TIMESTAMP '2026-01-01 00:00:00'), "
      "IIF(:k = 0, 1, IIF(MOD(:k, 4) < 2, 3 + 2 * MOD(:k, 2), 2 + 2 * MOD(:k, 2))), "
      "IIF(:k = 0, 0, IIF(MOD(:k, 4) < 2, 0, 2)), 'ABCD000000' || (10 + MOD(:i, 50)), "
      "NULLIF(MOD(:i, 1200), 0), LPAD(:i, 12, '0')); i = i + 1; END END");
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time of this process: what the client side costs, whatever else the
// machine does.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

constexpr int kBatch = 10000;

void Fetch(const std::string& database, int rounds) {
  Connection db({orlen::db::PackagedClientLibrary(), database, "SYSDBA",
                 orlen::db::testing::ServerPassword()});
  db.Open();
  Transaction transaction(db);
  Query query(transaction);
  orlen::AccessScheme scheme;
  orlen::LoadAccessScheme(query, scheme);

  // The raw fetch: the same query, every column read as the worker reads it,
  // nothing built.
  double best = 1e9, best_cpu = 1e9;
  long rows = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    double cpu = CpuSeconds();
    query.SetSql(orlen::EventSql(scheme.filter()));
    query.SetParam("lastevnid", int64_t{0});
    query.Open();
    rows = 0;
    int64_t check = 0;
    while (query.Next()) {
      check += query.AsInt64(0) + query.AsDateTime(1).second + query.AsInt32(2) + query.AsInt32(3) +
               query.AsText(4).size() + query.AsText(5).size() + query.AsText(6).size();
      ++rows;
    }
    query.Close();
    best = std::min(best, Seconds(start));
    best_cpu = std::min(best_cpu, CpuSeconds() - cpu);
    if (check == 42) std::printf(" ");  // keeps the reads
  }

  // The settle read of a session from LEID 0: the highest id of all events,
  // a range read of the whole backlog (best of three).
  double settle = 1e9;
  int64_t highest = 0;
  for (int round = 0; round < 3; ++round) {
    transaction.Commit();
    auto start = std::chrono::steady_clock::now();
    highest = orlen::HighestEventId(query, 0);
    settle = std::min(settle, Seconds(start));
  }
  std::printf("settle_seconds %.4f\nhighest_id %lld\n", settle, static_cast<long long>(highest));

  // What keeping the state for the operators adds to each session: the lag
  // read after it (the first event after the LEID that would be sent), from
  // LEID 0 and from the middle of the backlog, best of three each;
  // and the two publications of the state (the session begins, it ends):
  // status.json replaced, systemd's line built, averaged over 200.
  double lag = 0;
  for (const int64_t from : {int64_t{0}, highest / 2}) {
    double best_lag = 1e9;
    for (int round = 0; round < 3; ++round) {
      transaction.Commit();
      auto lag_start = std::chrono::steady_clock::now();
      orlen::OldestEventAfter(query, scheme, from);
      transaction.Commit();
      best_lag = std::min(best_lag, Seconds(lag_start));
    }
    lag = std::max(lag, best_lag);
  }
  char folder[] = "/tmp/orlen-state-bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
  const std::string state_file = std::string(folder) + "/status.json";
  double publish = 0;
  {
    orlen::StateBoard board(state_file, 1, orlen::LocalStampNow);
    orlen::WorkerState w;
    w.interval = 5;
    w.exported =
        orlen::ExportFigures{1520, 0, orlen::LocalStampNow(), std::nullopt, "", std::nullopt};
    constexpr int kPublications = 200;
    auto publish_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPublications; ++i) {
      w.activity = i % 2 ? orlen::Activity::kWaiting : orlen::Activity::kSession;
      w.exported->events_sent += kBatch;
      board.ReportExport(w);
    }
    publish = Seconds(publish_start) / kPublications;
  }
  std::remove(state_file.c_str());
  rmdir(folder);
  std::printf("lag_read_seconds %.5f\nstate_publish_seconds %.5f\n", lag, publish);

  // The worker's collection, batch after batch, each from the last record of
  // the one before (as a server that takes in every batch answers), the
  // bodies built and dropped.
  int64_t leid = 0, records = 0, batches = 0;
  size_t body_bytes = 0, largest_body = 0;
  std::vector<double> full_batches;  // seconds of each full batch
  auto start = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  for (int sent = kBatch; sent == kBatch;) {
    auto batch_start = std::chrono::steady_clock::now();
    orlen::UploadBody body("bench", 3);
    const orlen::Collected collected =
        orlen::CollectEvents(query, scheme, leid, body, nullptr, {kBatch});
    leid = collected.next_leid;
    sent = collected.records;
    const size_t size = body.Finish().size();
    if (sent == kBatch) full_batches.push_back(Seconds(batch_start));
    records += sent;
    body_bytes += size;
    largest_body = std::max(largest_body, size);
    ++batches;
  }
  std::printf("collect_seconds %.3f\ncollect_cpu_seconds %.3f\n", Seconds(start),
              CpuSeconds() - cpu);
  // The first and the last ten full batches, averaged: single batches
  // scatter with the machine's load.
  auto average = [&](size_t from) {
    const size_t n = std::min<size_t>(10, full_batches.size());
    double sum = 0;
    for (size_t i = from; i < from + n; ++i) sum += full_batches[i];
    return n == 0 ? 0.0 : sum / n;
  };
  std::printf("batches %lld\nfirst_batches_seconds %.4f\nlast_full_batches_seconds %.4f\n",
              static_cast<long long>(batches), average(0),
              average(full_batches.size() - std::min<size_t>(10, full_batches.size())));
  std::printf(
      "rows %ld\nfetch_seconds %.3f\nfetch_cpu_seconds %.3f\nrecords %lld\nbody_bytes %zu\n"
      "largest_body_bytes %zu\n",
      rows, best, best_cpu, static_cast<long long>(records), body_bytes, largest_body);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "create" && argc >= 3) {
      Create(argv[2], argc > 3 ? std::atol(argv[3]) : 1000000);
    } else if (mode == "fetch" && argc >= 3) {
      Fetch(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
    } else if (mode == "password" && argc == 3) {
      std::printf("%s\n", orlen::EncodeStoredPassword(argv[2]).c_str());
    } else {
      std::fprintf(stderr,
                   "usage: export_bench create FOLDER [events] | fetch DATABASE [rounds] | "
                   "password TEXT\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
