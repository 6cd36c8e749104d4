// Benchmark of a site's first import (run by hand, not a test; see
// bench/first_import_bench.sh).
//   first_import_bench PEOPLE index|noindex taker|notaker mended|held [LIMIT-S]
// Needs the Firebird server on 127.0.0.1:3050 (SYSDBA, env ORLEN_FB_PASSWORD
// or masterkey).
//
// One session of the import as the worker runs it (its database session,
// its store and its guard) stores PEOPLE new people, two or three keys each
// (2.5 on average), into an empty database through the server, with forced
// writes. Every stored key deletes the key's pending notices from fb_upd
// ("DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2"), which reads the
// whole table when fb_upd has no index on id_upd ("noindex" drops both of
// the schema's). "taker": a stand-in for the installation's software takes
// the notices every second (deletes them), as a site's does; the record
// versions it leaves can be collected only while no transaction older than
// them stands. "held": a read-write read-committed transaction is kept open
// on the session's connection from the start, as the import's query
// transaction was before it ended with each read. LIMIT-S (default 900)
// stops the session when it has not ended by then.
//
// Every 30 s and at the end it prints the people stored so far, the keys
// stored per minute in the last stretch, the rows fb_upd holds and the gap
// between the next transaction and the oldest snapshot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/db/test_support.h"
#include "service/import/payload.h"
#include "service/import/store.h"
#include "service/worker/outcome.h"

namespace {

using orlen::db::Connection;
using orlen::db::Isolation;
using orlen::db::Query;
using orlen::db::Statement;
using orlen::db::Transaction;
using SteadyClock = std::chrono::steady_clock;

const char* kOwner = "BENCH";

double Since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

int KeysOf(int i) {
  return 2 + i % 2;
}

nlohmann::json Reply(int people) {
  nlohmann::json d = nlohmann::json::array();
  int64_t key = 0x100000;
  for (int i = 0; i < people; ++i) {
    std::string keys;
    for (int k = 0; k < KeysOf(i); ++k) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(key++));
      keys += (keys.empty() ? "" : ";") + std::string(hex);
    }
    char tabnum[24];
    std::snprintf(tabnum, sizeof tabnum, "F%06d", i);
    d.push_back({{"t", tabnum},
                 {"n", "Surname" + std::to_string(i) + " Name Patronymic"},
                 {"k", keys},
                 {"c", "Dept " + std::to_string(i % 20)}});
  }
  return d;
}

// Runs `step` every `seconds` on a thread of its own until stopped.
class Every {
 public:
  Every(double seconds, std::function<void()> step)
      : thread_([this, seconds, step] {
          std::unique_lock lock(mutex_);
          while (!cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                               [this] { return stop_; })) {
            lock.unlock();
            step();
            lock.lock();
          }
        }) {}
  ~Every() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: first_import_bench PEOPLE index|noindex taker|notaker mended|held "
                 "[LIMIT-S]\n");
    return 2;
  }
  const int people = std::atoi(argv[1]);
  const bool index = std::string(argv[2]) == "index";
  const bool taker = std::string(argv[3]) == "taker";
  const bool held = std::string(argv[4]) == "held";
  const double limit = argc > 5 ? std::atof(argv[5]) : 900;
  try {
    orlen::db::testing::TempFolder folder("first_import_bench");
    orlen::db::testing::CreateTestDatabase(folder.Path(), /*forced_writes=*/true);
    {
      Connection c(orlen::db::testing::EmbeddedSettings(folder.Path() + "/cbase.fdb"));
      c.Open();
      c.ExecuteImmediate("INSERT INTO fb_odo (id,name,flag1) VALUES (77,'Main',1)");
      if (!index) {
        c.ExecuteImmediate("DROP INDEX fb_upd_key");
        c.ExecuteImmediate("DROP INDEX fb_upd_id");
      }
    }
    std::printf("%d people, %s, %s, %s, through the server with forced writes\n", people,
                index ? "fb_upd indexed on id_upd" : "NO index on fb_upd.id_upd",
                taker ? "notices taken every second" : "notices left", held ? "HELD" : "mended");
    std::fflush(stdout);
    const nlohmann::json d = Reply(people);

    std::mutex connect_lock;
    orlen::db::Session session(
        {"127.0.0.1:" + folder.Path(), orlen::db::PackagedClientLibrary(), "SYSDBA",
         orlen::db::testing::ServerPassword(), /*photo=*/true},
        connect_lock, "[ExImportThread][ERROR]",
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        [] { return orlen::SystemClock().Now(); });
    if (!session.Connect()) throw std::runtime_error(session.LastError());
    std::optional<Transaction> hold;
    std::optional<Query> hold_query;
    if (held) {
      hold.emplace(session.Main(), Isolation::kReadCommitted);
      hold_query.emplace(*hold);
      hold_query->SetSql("SELECT count(*) FROM fb_upd");
      hold_query->Open();
      hold_query->Close();
    }

    std::atomic<int> stored{0};
    std::atomic<int64_t> keys{0};
    std::atomic<bool> stop{false};
    Connection other(
        orlen::db::testing::ServerSettings(folder.Path() + "/cbase.fdb"));  // taker and monitor
    other.Open();
    std::mutex other_lock;
    int64_t taken = 0;
    std::optional<Every> take;
    if (taker) {
      take.emplace(1.0, [&] {
        std::lock_guard lock(other_lock);
        Transaction t(other);
        Statement s(t);
        s.SetSql("DELETE FROM fb_upd");
        s.Execute();
        ++taken;
      });
    }
    const auto start = SteadyClock::now();
    double last_at = 0;
    int64_t last_keys = 0;
    auto report = [&] {
      std::lock_guard lock(other_lock);
      const double at = Since(start);
      const int64_t k = keys;
      const int64_t upd = orlen::db::testing::Number(other, "SELECT count(*) FROM fb_upd");
      const int64_t gap = orlen::db::testing::Number(
          other, "SELECT MON$NEXT_TRANSACTION - MON$OLDEST_SNAPSHOT FROM MON$DATABASE");
      std::printf(
          "%7.1f s  people %6d  keys/min %7.0f  fb_upd rows %7lld  next-oldest snapshot %lld\n", at,
          stored.load(), at > last_at ? (k - last_keys) * 60.0 / (at - last_at) : 0.0,
          static_cast<long long>(upd), static_cast<long long>(gap));
      std::fflush(stdout);
      last_at = at;
      last_keys = k;
    };
    std::optional<orlen::ImportCounters> counters;
    {
      Every progress(30, report);
      Every limiter(1, [&] {
        if (Since(start) > limit) stop = true;
      });
      orlen::ImportStore store(session.GetQuery(), session.GetStatement(), kOwner,
                               orlen::SystemClock(), [&](const std::string& line, bool) {
                                 // One line for each person added, before its unit.
                                 static const std::string added =
                                     "[ExImportThread][DEBUG]add new JSON-user to DB #F";
                                 if (line.compare(0, added.size(), added) == 0) {
                                   const int i = std::atoi(line.c_str() + added.size());
                                   if (i > 0) {
                                     stored = i;
                                     keys += KeysOf(i - 1);
                                   }
                                 }
                               });
      store.StopWhen(stop);
      orlen::UserTable json_users, db_users;
      std::string failed;
      const auto guarded = [&](const std::function<void()>& stretch) {
        const orlen::Outcome outcome = orlen::Guarded(stretch);
        failed = outcome.error;
        return outcome.Ok();
      };
      if (!guarded([&] {
            const int64_t scheme = store.LoadDivisions();
            counters =
                store.ImportUsers(orlen::ReplyElements(d), json_users, db_users, scheme, guarded);
          }))
        throw std::runtime_error(failed);
      session.EndTransactions();
    }
    const double took = Since(start);
    stored = counters ? counters->added : 0;
    report();
    std::printf("%s: %d of %d people stored in %.1f s%s; notices taken %lld times\n",
                counters && counters->stopped ? "STOPPED" : "done",
                counters ? static_cast<int>(counters->added) : 0, people, took,
                counters && counters->stopped ? " (time limit)" : "",
                static_cast<long long>(taken));
    hold_query.reset();
    hold.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first_import_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
