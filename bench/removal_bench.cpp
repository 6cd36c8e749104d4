// Benchmark of the import's removals over a long history (run by hand, not a
// test; see bench/removal_bench.sh).
//   removal_bench FOLDER [history] [rounds]
// Needs the Firebird server on 127.0.0.1:3050 (SYSDBA, env ORLEN_FB_PASSWORD or
// masterkey).
//
// An installation of 2,000 owned users with two keys each, made once by the
// import itself, in two template databases kept in FOLDER for later runs (the
// long history takes minutes to write): "small", where the history tables
// hold only the owned keys' own rows, and "large", where fb_upd, fb_key_h and
// fb_gkey_odo hold `history` (1,000,000) more rows each, of other keys. Every
// measurement runs on a fresh copy, through the server, with forced writes on
// as an installation's database has them:
//   - the import's session with a reply that drops 200 users (each removed
//     with its keys, a unit each), then one that empties the key lists of 200
//     others (all keys of each removed, a unit each); the same reply a third
//     time (nothing to do) is subtracted, so that a removal's figure is its
//     own;
//   - the same removals with the statements they replace, which delete by
//     "IN (SELECT id FROM fb_key ...)" on all the user's keys at once, in a
//     raw loop of one commit per unit; on the large history only 10 of each,
//     as each takes seconds;
//   - the import's session on the large history with the three indexes on the
//     key columns dropped (an installation without them), 10 of each.
// Reported: time per removal, the record reads per removal (from the
// attachment's MON$RECORD_STATS: sequential reads are whole-table reads,
// indexed reads go along an index), and the plans of the per-key statements
// and of those they replace. Target: a removal at the large history within
// 2 times its cost at the small one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/test_support.h"
#include "service/import/payload.h"
#include "service/import/sql_actions.h"
#include "service/import/store.h"

namespace {

namespace fs = std::filesystem;
using orlen::ImportCounters;
using orlen::db::Connection;
using orlen::db::Query;
using orlen::db::Statement;
using orlen::db::Transaction;
using SteadyClock = std::chrono::steady_clock;

const char* kOwner = "BENCH";
constexpr int kUsers = 2000;
constexpr int kRemovals = 200;    // of each kind, by key
constexpr int kFewRemovals = 10;  // of each kind, where each reads whole tables

double Since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string Tabnum(int i) {
  char t[16];
  std::snprintf(t, sizeof t, "R%06d", i);
  return t;
}

std::string Hex(int64_t k) {
  char t[24];
  std::snprintf(t, sizeof t, "%llX", static_cast<unsigned long long>(k));
  return t;
}

int64_t KeyA(int i) {
  return 100000 + 2 * int64_t{i};
}

// The reply: every user with both keys, except the first `removed` (left
// out) and the next `emptied` (listed without keys).
nlohmann::json Reply(int removed, int emptied) {
  nlohmann::json d = nlohmann::json::array();
  for (int i = removed; i < kUsers; ++i) {
    const bool keyless = i < removed + emptied;
    d.push_back({{"t", Tabnum(i)},
                 {"n", "Surname" + std::to_string(i) + " Name" + std::to_string(i)},
                 {"k", keyless ? "" : Hex(KeyA(i)) + ";" + Hex(KeyA(i) + 1)},
                 {"c", "Dept " + std::to_string(i % 20)}});
  }
  return d;
}

// One session of the import on `db`, the reply already parsed.
ImportCounters Session(Connection& db, const nlohmann::json& d) {
  Transaction query_transaction(db), statement_transaction(db);
  Query query(query_transaction);
  Statement statement(statement_transaction);
  orlen::ImportStore store(query, statement, kOwner, orlen::SystemClock(),
                           [](const std::string&, bool) {});
  orlen::UserTable json_users, db_users;
  const int64_t scheme = store.LoadDivisions();
  std::optional<ImportCounters> counters =
      store.ImportUsers(orlen::ReplyElements(d), json_users, db_users, scheme,
                        [](const std::function<void()>& stretch) {
                          stretch();
                          return true;
                        });
  query_transaction.Commit();
  if (!counters) throw std::runtime_error("the guarded load failed");
  return *counters;
}

// Records read so far by this attachment: whole-table (sequential) and along
// an index.
struct Reads {
  int64_t sequential = 0, indexed = 0;
  Reads operator-(const Reads& o) const { return {sequential - o.sequential, indexed - o.indexed}; }
};

Reads ReadsSoFar(Connection& db) {
  Transaction t(db);  // the monitoring tables are a snapshot per transaction
  Query q(t);
  q.SetSql(
      "SELECT r.mon$record_seq_reads, r.mon$record_idx_reads FROM mon$attachments a JOIN "
      "mon$record_stats r ON r.mon$stat_id = a.mon$stat_id WHERE a.mon$attachment_id = "
      "current_connection");
  q.Open();
  q.Next();
  Reads reads{q.AsInt64(0), q.AsInt64(1)};
  q.Close();
  t.Commit();
  return reads;
}

// The templates, made once.
void MakeSmall(const std::string& folder) {
  orlen::db::testing::CreateTestDatabase(folder, /*forced_writes=*/true);
  Connection db(orlen::db::testing::EmbeddedSettings(folder + "/cbase.fdb"));
  db.Open();
  db.ExecuteImmediate("INSERT INTO fb_odo (id,name,flag1) VALUES (77,'Main',1)");
  const ImportCounters c = Session(db, Reply(0, 0));
  if (c.added != kUsers) throw std::runtime_error("the template's import added too few users");
}

void MakeLarge(const std::string& small, const std::string& folder, long history) {
  fs::create_directories(folder);
  fs::copy_file(small + "/cbase.fdb", folder + "/cbase.fdb");
  fs::copy_file(small + "/gbase.fdb", folder + "/gbase.fdb");
  Connection db(orlen::db::testing::EmbeddedSettings(folder + "/cbase.fdb"));
  db.Open();
  // Other keys' rows, four per key number, none of them an owned key's.
  const std::string n = std::to_string(history);
  for (const std::string insert :
       {"INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (5000000 + MOD(:i, 250000), "
        "DATEADD(:i SECOND TO TIMESTAMP '2015-01-01 00:00:00'), MOD(:i, 90000), 'Earlier "
        "Holder')",
        "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3, 5000000 + MOD(:i, "
        "250000), 1 + MOD(:i, 2), DATEADD(:i SECOND TO TIMESTAMP '2015-01-01 00:00:00'))",
        "INSERT INTO fb_gkey_odo (keyid) VALUES (5000000 + MOD(:i, 250000))"}) {
    db.ExecuteImmediate("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + n +
                        ") DO BEGIN " + insert + "; i = i + 1; END END");
  }
}

// A fresh copy of a template, for the server.
struct Copy {
  explicit Copy(const std::string& from, const std::string& name)
      : folder("removal_bench_" + name) {
    for (const char* file : {"/cbase.fdb", "/gbase.fdb"})
      fs::copy_file(from + file, folder.Path() + file);
  }
  std::string File() const { return folder.Path() + "/cbase.fdb"; }
  orlen::db::testing::TempFolder folder;
};

// What a removal costs, per removal.
struct Cost {
  double user_ms = 0, keys_ms = 0;  // a removed user; a key list emptied
  Reads user_reads, keys_reads;
};

// The import's sessions: `count` users removed, then `count` key lists
// emptied, each less a session with nothing to do.
Cost BySession(const std::string& file, int count) {
  Connection db(orlen::db::testing::ServerSettings(file));
  db.Open();
  Cost cost;
  auto run = [&](const nlohmann::json& reply, int added, int deleted, int modified, Reads& reads) {
    const Reads before = ReadsSoFar(db);
    const auto start = SteadyClock::now();
    const ImportCounters c = Session(db, reply);
    const double seconds = Since(start);
    reads = ReadsSoFar(db) - before;
    if (c.added != added || c.removed != deleted || c.changed != modified)
      throw std::runtime_error("unexpected counters " + std::to_string(c.added) + "," +
                               std::to_string(c.removed) + "," + std::to_string(c.changed));
    return seconds;
  };
  Reads nothing_reads, user_reads, keys_reads;
  const double users = run(Reply(count, 0), 0, count, 0, user_reads);
  const double keys = run(Reply(count, count), 0, 0, count, keys_reads);
  const double nothing = run(Reply(count, count), 0, 0, 0, nothing_reads);
  cost.user_ms = (users - nothing) * 1000 / count;
  cost.keys_ms = (keys - nothing) * 1000 / count;
  auto per = [&](const Reads& r) {
    const Reads own = r - nothing_reads;
    return Reads{own.sequential / count, own.indexed / count};
  };
  cost.user_reads = per(user_reads);
  cost.keys_reads = per(keys_reads);
  return cost;
}

// The statements that delete by IN-subquery on all the user's keys at once,
// in the import's order, one commit per unit.
const char* const kByAllKeys[] = {
    "DELETE FROM fb_upd WHERE id_upd IN (SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4)",
    "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM fb_key "
    "WHERE guid=:uid AND descr=:dop4",
    "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4)",
    "DELETE FROM fb_gkey_odo WHERE keyid IN (SELECT id FROM fb_key WHERE guid=:uid AND "
    "descr=:dop4)",
    "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4"};

Cost ByAllKeys(const std::string& file, int count) {
  Connection db(orlen::db::testing::ServerSettings(file));
  db.Open();
  Transaction t(db), read(db);
  Statement s(t);
  Query users(read);
  std::vector<int64_t> ids;
  users.SetSql("SELECT id FROM fb_usr WHERE dop4=:dop4 ORDER BY id");
  users.SetParam("dop4", kOwner);
  users.Open();
  while (users.Next()) ids.push_back(users.AsInt64(0));
  read.Commit();
  if (ids.size() < static_cast<size_t>(2 * count)) throw std::runtime_error("too few users");
  auto exec = [&](const char* sql, int64_t user) {
    s.SetSql(sql);
    const std::string_view text(sql);
    if (text.find(":uid") != std::string_view::npos) s.SetParam("uid", user);
    if (text.find(":dop4") != std::string_view::npos) s.SetParam("dop4", kOwner);
    if (text.find(":id") != std::string_view::npos) s.SetParam("id", user);
    s.Execute();
  };
  Cost cost;
  // Users are numbered in the order the import added them, as in the reply.
  Reads before = ReadsSoFar(db);
  auto start = SteadyClock::now();
  for (int i = 0; i < count; ++i) {
    orlen::db::Unit unit(t);
    for (const char* sql :
         {"DELETE FROM fb_tdg WHERE userid=:id", "DELETE FROM fb_tdg_r WHERE userid=:id",
          "DELETE FROM fb_do WHERE dusr=:id"})
      exec(sql, ids[i]);
    for (const char* sql : kByAllKeys) exec(sql, ids[i]);
    exec("DELETE FROM fb_usr WHERE id=:uid", ids[i]);
    unit.Commit();
  }
  cost.user_ms = Since(start) * 1000 / count;
  Reads r = ReadsSoFar(db) - before;
  cost.user_reads = {r.sequential / count, r.indexed / count};
  before = ReadsSoFar(db);
  start = SteadyClock::now();
  for (int i = count; i < 2 * count; ++i) {
    orlen::db::Unit unit(t);
    exec("DELETE FROM fb_tdg WHERE userid=:id", ids[i]);
    for (const char* sql :
         {kByAllKeys[2], kByAllKeys[3], kByAllKeys[0], kByAllKeys[1], kByAllKeys[4]})
      exec(sql, ids[i]);
    unit.Commit();
  }
  cost.keys_ms = Since(start) * 1000 / count;
  r = ReadsSoFar(db) - before;
  cost.keys_reads = {r.sequential / count, r.indexed / count};
  return cost;
}

int64_t Rows(Connection& db, const char* table) {
  Transaction t(db);
  Query q(t);
  q.SetSql(std::string("SELECT count(*) FROM ") + table);
  q.Open();
  q.Next();
  const int64_t n = q.AsInt64(0);
  q.Close();
  t.Commit();
  return n;
}

void PrintPlans(const std::string& file) {
  Connection db(orlen::db::testing::ServerSettings(file));
  db.Open();
  Transaction t(db);
  Query q(t);
  std::printf("history rows: fb_upd %lld, fb_key_h %lld, fb_gkey_odo %lld\n",
              static_cast<long long>(Rows(db, "fb_upd")),
              static_cast<long long>(Rows(db, "fb_key_h")),
              static_cast<long long>(Rows(db, "fb_gkey_odo")));
  std::printf("plans, per key:\n");
  std::vector<std::string> texts{orlen::kOwnedKeysOfUser};
  for (const orlen::KeyRowsDelete* d : orlen::kKeyRowsDeletes) texts.push_back(d->sql);
  auto print = [&](const std::string& sql) {
    q.SetSql(sql);
    std::string plan = q.Plan();
    for (size_t at = plan.find('\n'); at != std::string::npos; at = plan.find('\n', at))
      plan.replace(at, 1, " / ");
    std::printf("  %s\n      %s\n", sql.c_str(), plan.c_str());
  };
  for (const std::string& sql : texts) print(sql);
  std::printf("plans, on all keys at once (replaced):\n");
  for (int i : {0, 2, 3}) print(kByAllKeys[i]);
  t.Rollback();
}

void DropKeyIndexes(const std::string& file) {
  Connection db(orlen::db::testing::ServerSettings(file));
  db.Open();
  for (const char* index : {"fb_upd_id", "fb_key_h_id", "fb_gkey_odo_keyid"})
    db.ExecuteImmediate(std::string("DROP INDEX ") + index);
}

struct Row {
  const char* name;
  std::vector<Cost> rounds;
  Cost Best() const {
    Cost b = rounds.front();
    for (const Cost& c : rounds) {
      b.user_ms = std::min(b.user_ms, c.user_ms);
      b.keys_ms = std::min(b.keys_ms, c.keys_ms);
    }
    return b;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: removal_bench FOLDER [history] [rounds]\n");
    return 2;
  }
  const std::string folder = fs::absolute(argv[1]).string();
  const long history = argc > 2 ? std::atol(argv[2]) : 1000000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  try {
    const std::string small = folder + "/small",
                      large = folder + "/large-" + std::to_string(history);
    if (!fs::exists(small + "/cbase.fdb")) {
      std::printf("making the small template in %s ...\n", small.c_str());
      std::fflush(stdout);
      fs::remove_all(small);
      fs::create_directories(small);
      MakeSmall(small);
    }
    if (!fs::exists(large + "/cbase.fdb")) {
      std::printf("making the large template in %s (%ld rows in each history table) ...\n",
                  large.c_str(), history);
      std::fflush(stdout);
      fs::remove_all(large);
      const auto start = SteadyClock::now();
      MakeLarge(small, large, history);
      std::printf("  %.0f s\n", Since(start));
    }
    {
      Copy c(large, "plans");
      PrintPlans(c.File());
    }
    Row rows[] = {{"small history, by key", {}},
                  {"large history, by key", {}},
                  {"small history, on all keys at once (before)", {}},
                  {"large history, on all keys at once (before)", {}},
                  {"large history, by key, the three indexes dropped", {}}};
    for (int round = 0; round < rounds; ++round) {
      std::printf("round %d ...\n", round + 1);
      std::fflush(stdout);
      {
        Copy c(small, "small");
        rows[0].rounds.push_back(BySession(c.File(), kRemovals));
      }
      {
        Copy c(large, "large");
        rows[1].rounds.push_back(BySession(c.File(), kRemovals));
      }
      {
        Copy c(small, "small_all");
        rows[2].rounds.push_back(ByAllKeys(c.File(), kRemovals));
      }
      {
        Copy c(large, "large_all");
        rows[3].rounds.push_back(ByAllKeys(c.File(), kFewRemovals));
      }
      {
        Copy c(large, "large_noindex");
        DropKeyIndexes(c.File());
        rows[4].rounds.push_back(BySession(c.File(), kFewRemovals));
      }
      for (const Row& r : rows) {
        const Cost& c = r.rounds.back();
        std::printf("  %-50s user %9.2f ms, key list %9.2f ms\n", r.name, c.user_ms, c.keys_ms);
      }
    }
    std::printf(
        "\nper removal, best of %d round(s)     removed user: ms  seq reads  idx reads   "
        "emptied key list: ms  seq reads  idx reads\n",
        rounds);
    for (const Row& r : rows) {
      const Cost b = r.Best();
      std::printf("%-50s %9.2f %10lld %10lld   %9.2f %10lld %10lld\n", r.name, b.user_ms,
                  static_cast<long long>(b.user_reads.sequential),
                  static_cast<long long>(b.user_reads.indexed), b.keys_ms,
                  static_cast<long long>(b.keys_reads.sequential),
                  static_cast<long long>(b.keys_reads.indexed));
    }
    const Cost s = rows[0].Best(), l = rows[1].Best();
    std::printf("large / small, by key: removed user %.2f, emptied key list %.2f (target <= 2)\n",
                l.user_ms / s.user_ms, l.keys_ms / s.keys_ms);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "removal_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
