// Benchmark of the user import (run by hand, not a test; see bench/import_bench.sh).
//   import_bench [users] [rounds]   (10,000 users, 3 rounds by default; the best of the rounds)
// Needs the Firebird server on 127.0.0.1:3050 (SYSDBA, env ORLEN_FB_PASSWORD or masterkey).
//
// Three databases of the same schema and scheme are served by the server: the
// import's session works on one, two raw loops on the others. A raw loop runs
// the statement sequence that the import's rules prescribe for the scenario,
// with the same texts and values, through the same client library and
// database layer, and nothing else: no reply, no comparison, no bookkeeping.
// (A removed user's keys leave the history tables key by key, as the import
// removes them; bench/removal_bench.cpp compares that with the statements on
// all of a user's keys at once that the rules give.)
// The first commits each statement on its own, the second commits once per
// unit of the import's work (a new division, a new user with its keys, a
// changed user, a deleted user), as the session does. Scenarios:
//   1. all new: a reply of `users` users with two keys each, into an empty
//      database (20 divisions created on the way);
//   2. nothing to do: the same reply again (best of 3), against the one
//      SELECT of the owned users (best of 3);
//   3. churn: 10% of the users changed (a third each: new surname, a key moved
//      from the next user, a key removed) and 5% no longer listed.
// The session time is LoadDivisions and ImportUsers of the session, with the
// reply already parsed: the HTTP request and the JSON parser are not timed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/local_time.h"
#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/db/test_support.h"
#include "service/import/payload.h"
#include "service/import/store.h"

namespace {

using orlen::DateTime;
using orlen::ImportCounters;
using orlen::db::Connection;
using orlen::db::Query;
using orlen::db::Statement;
using orlen::db::Transaction;
using Clock = std::chrono::steady_clock;

const char* kOwner = "BENCH";
constexpr int kDivisions = 20;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process (the client side; the server works in its
// own process).
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Wall and processor time of one run.
struct Took {
  double wall = 0, cpu = 0;
};

template <class F>
Took Time(F&& run) {
  auto start = Clock::now();
  double cpu = CpuSeconds();
  run();
  return {Since(start), CpuSeconds() - cpu};
}

// The synthetic installation: user i has personnel number B000i, division
// "Dept i%20" and keys 100000+2i and 100000+2i+1.
struct Model {
  int users;
  int64_t KeyA(int i) const { return 100000 + 2 * int64_t{i}; }
  int64_t KeyB(int i) const { return KeyA(i) + 1; }
  static std::string Tabnum(int i) {
    char t[16];
    std::snprintf(t, sizeof t, "B%06d", i);
    return t;
  }
  static std::string Division(int i) { return "Dept " + std::to_string(i % kDivisions); }
  static std::string Hex(int64_t k) {
    char t[24];
    std::snprintf(t, sizeof t, "%llX", static_cast<unsigned long long>(k));
    return t;
  }
  // Churn roles.
  static bool Removed(int i) { return i % 20 == 5; }
  static int Change(int i) { return i % 10 == 1 ? 1 + (i / 10) % 3 : 0; }  // 1 name, 2 move, 3 drop
  bool GivesKey(int i) const { return i > 0 && Change(i - 1) == 2; }       // to user i-1

  nlohmann::json Reply(bool churn) const {
    nlohmann::json d = nlohmann::json::array();
    for (int i = 0; i < users; ++i) {
      if (churn && Removed(i)) continue;
      std::string surname = "Surname" + std::to_string(i);
      std::string keys = Hex(KeyA(i)) + ";" + Hex(KeyB(i));
      if (churn) {
        if (Change(i) == 1) surname = "Renamed" + std::to_string(i);
        if (Change(i) == 2 && i + 1 < users) keys += ";" + Hex(KeyA(i + 1));
        if (Change(i) == 3 || GivesKey(i)) keys = Hex(KeyB(i));
      }
      d.push_back({{"t", Tabnum(i)},
                   {"n", surname + " Name" + std::to_string(i) + " Patronymic"},
                   {"k", keys},
                   {"c", Division(i)}});
    }
    return d;
  }
};

// ---------------------------------------------------------------------------
// The session

struct SessionRun {
  Took took;
  ImportCounters counters;
};

SessionRun RunSession(Connection& db, const nlohmann::json& d) {
  Transaction query_transaction(db), statement_transaction(db);
  Query query(query_transaction);
  Statement statement(statement_transaction);
  orlen::ImportStore store(query, statement, kOwner, orlen::SystemClock(),
                           [](const std::string&, bool) {});
  orlen::UserTable json_users, db_users;
  std::optional<ImportCounters> counters;
  Took took = Time([&] {
    int64_t scheme = store.LoadDivisions();
    counters = store.ImportUsers(orlen::ReplyElements(d), json_users, db_users, scheme,
                                 [](const std::function<void()>& stretch) {
                                   stretch();
                                   return true;
                                 });
  });
  query_transaction.Commit();
  if (!counters) throw std::runtime_error("guarded load failed");
  return {took, *counters};
}

// ---------------------------------------------------------------------------
// The raw loop

using Value = std::variant<int64_t, std::string, DateTime>;

class Raw {
 public:
  // per_unit: the statements between BeginUnit and EndUnit are committed
  // together, and the selects among them read in their transaction; else
  // each statement commits on its own.
  explicit Raw(Connection& db, bool per_unit = false)
      : per_unit_(per_unit), qt_(db), st_(db), query_(qt_), unit_query_(st_), statement_(st_) {}
  ~Raw() { qt_.Commit(); }

  void BeginUnit() {
    if (per_unit_) unit_.emplace(st_);
  }
  void EndUnit() {
    if (!unit_) return;
    unit_->Commit();
    unit_.reset();
  }

  void Exec(const char* sql, std::initializer_list<std::pair<const char*, Value>> params) {
    statement_.SetSql(sql);
    for (const auto& param : params)
      std::visit([&](const auto& v) { statement_.SetParam(param.first, v); }, param.second);
    statement_.Execute();
    ++statements;
  }
  // Runs a SELECT and reads every column of every row; the first column of
  // the first row as a number (NULL or no row: 0).
  int64_t Select(const char* sql, std::initializer_list<std::pair<const char*, Value>> params) {
    Query& query = unit_ ? unit_query_ : query_;
    query.SetSql(sql);
    for (const auto& param : params)
      std::visit([&](const auto& v) { query.SetParam(param.first, v); }, param.second);
    query.Open();
    int64_t first = 0;
    bool any = false;
    while (query.Next()) {
      for (int c = 0; c < query.ColumnCount(); ++c) sink_ += query.AsText(c).size();
      if (!any && query.ColumnCount() == 1) first = query.AsInt64(0);
      any = true;
    }
    ++selects;
    return first;
  }

  long statements = 0;
  long selects = 0;

 private:
  bool per_unit_;
  Transaction qt_, st_;
  Query query_, unit_query_;
  Statement statement_;
  std::optional<orlen::db::Unit> unit_;
  size_t sink_ = 0;
};

const char* kOwnedUsers =
    "SELECT a.tabnum,a.lname,a.fname,a.sname,a.podr,a.id,b.id,b.descr FROM fb_usr a LEFT JOIN "
    "fb_key b ON (b.guid=a.id) WHERE a.dop4=:dop4 ORDER BY a.id,b.id";

struct RawIds {
  std::vector<int64_t> user;
  std::map<int, int64_t> division;
};

// Storing a key: the statement on fb_key, history, schedule (a stale row of
// its number first), notice.
void StoreKey(Raw& raw, const char* key_sql, bool insert, bool with_descr, int64_t k, int64_t user,
              int64_t dn, const std::string& usr_fn, const DateTime& now) {
  DateTime today = now;
  today.hour = today.minute = today.second = today.millisecond = 0;
  if (with_descr) {
    raw.Exec(key_sql, {{insert ? "v1" : "key", k},
                       {"v22", std::string()},
                       {"v2", DateTime{1900, 1, 1, 0, 0, 0, 0}},
                       {"v3", std::string(kOwner)},
                       {"v5", today},
                       {"v16", user},
                       {"v7", std::string()},
                       {"v15", dn}});
  } else {
    raw.Exec(key_sql, {{"key", k},
                       {"v22", std::string()},
                       {"v2", DateTime{1900, 1, 1, 0, 0, 0, 0}},
                       {"v5", today},
                       {"v16", user},
                       {"v7", std::string()},
                       {"v15", dn}});
  }
  raw.Exec("INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (:key,:dt,:v3,:v4)",
           {{"key", k}, {"dt", now}, {"v3", user}, {"v4", usr_fn}});
  raw.Exec("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn", {{"id", user}, {"dn", dn}});
  raw.Exec(
      "INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES "
      "(:user,:td,:y1,:g1,:y2,:g2,:fl)",
      {{"user", user},
       {"td", int64_t{77}},
       {"y1", int64_t{now.year}},
       {"g1", int64_t{8888}},
       {"y2", int64_t{now.year + 1}},
       {"g2", int64_t{0}},
       {"fl", dn}});
}

void Notice(Raw& raw, int64_t k, int flag) {
  raw.Exec("DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2", {{"v2", std::to_string(k)}});
  raw.Exec(flag == 1
               ? "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,1,'now')"
               : "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,2,'now')",
           {{"v2", std::to_string(k)}});
}

void Renumber(Raw& raw, int64_t user, int64_t freed, int64_t highest) {
  raw.Exec("UPDATE fb_key SET dn=:olddn WHERE dn=:newdn AND guid=:user",
           {{"olddn", freed}, {"newdn", highest}, {"user", user}});
  raw.Exec("UPDATE fb_tdg SET flag1=:olddn WHERE flag1=:newdn AND userid=:user",
           {{"olddn", freed}, {"newdn", highest}, {"user", user}});
}

void RawAllNew(Raw& raw, const Model& m, RawIds& ids) {
  const DateTime now = orlen::LocalNow();
  raw.Select("SELECT id,name FROM fb_pod", {});
  raw.Select("SELECT id FROM fb_odo WHERE flag1=1", {});
  for (int c = 0; c < kDivisions && c < m.users; ++c) {
    ids.division[c] = std::stoll(orlen::MakeRecordId(orlen::SystemClock()));
    raw.BeginUnit();
    raw.Exec("INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)",
             {{"v1", ids.division[c]},
              {"v2", int64_t{1001}},
              {"v3", Model::Division(c)},
              {"v4", std::string("clWhite")},
              {"v5", std::string()}});
    raw.EndUnit();
  }
  raw.Select(kOwnedUsers, {{"dop4", std::string(kOwner)}});
  ids.user.resize(m.users);
  for (int i = 0; i < m.users; ++i) {
    const int64_t id = std::stoll(orlen::MakeRecordId(orlen::SystemClock()));
    ids.user[i] = id;
    const std::string lname = "Surname" + std::to_string(i), fname = "Name" + std::to_string(i);
    raw.BeginUnit();
    raw.Exec(
        "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES "
        "(:v1,:v2,:v3,:v4,:v5,:v6,:dop4)",
        {{"v1", id},
         {"v2", lname},
         {"v3", fname},
         {"v4", std::string("Patronymic")},
         {"v5", Model::Tabnum(i)},
         {"v6", ids.division[i % kDivisions]},
         {"dop4", std::string(kOwner)}});
    int64_t dn = 0;
    for (int64_t k : {m.KeyA(i), m.KeyB(i)}) {
      raw.Select("SELECT guid FROM fb_key WHERE id=:key", {{"key", k}});
      StoreKey(raw,
               "INSERT INTO fb_KEY (id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,"
               "flag3,flag4,odo,extcode,cid,dn) VALUES "
               "(:v1,:v22,:v2,:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,0,0,0,:v15)",
               true, true, k, id, ++dn, lname + " " + fname, now);
      Notice(raw, k, 1);
    }
    raw.EndUnit();
  }
}

void RawChurn(Raw& raw, const Model& m, const RawIds& ids) {
  const DateTime now = orlen::LocalNow();
  raw.Select("SELECT id,name FROM fb_pod", {});
  raw.Select("SELECT id FROM fb_odo WHERE flag1=1", {});
  raw.Select(kOwnedUsers, {{"dop4", std::string(kOwner)}});
  const std::string owner = kOwner;
  for (int i = 0; i < m.users; ++i) {
    if (!Model::Removed(i)) continue;
    const int64_t id = ids.user[i];
    raw.BeginUnit();
    for (const char* sql :
         {"DELETE FROM fb_tdg WHERE userid=:id", "DELETE FROM fb_tdg_r WHERE userid=:id",
          "DELETE FROM fb_do WHERE dusr=:id"})
      raw.Exec(sql, {{"id", id}});
    // The user's owned keys (its two), their rows of the history tables key
    // by key, as the import deletes them.
    raw.Select("SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4",
               {{"uid", id}, {"dop4", owner}});
    const int64_t keys[] = {m.KeyA(i), m.KeyB(i)};
    for (int64_t k : keys)
      raw.Exec("DELETE FROM fb_upd WHERE id_upd=:v2", {{"v2", std::to_string(k)}});
    raw.Exec(
        "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM "
        "fb_key WHERE guid=:uid AND descr=:dop4",
        {{"uid", id}, {"dop4", owner}});
    for (int64_t k : keys) raw.Exec("DELETE FROM fb_key_h WHERE id=:key", {{"key", k}});
    for (int64_t k : keys) raw.Exec("DELETE FROM fb_gkey_odo WHERE keyid=:key", {{"key", k}});
    raw.Exec("DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4", {{"uid", id}, {"dop4", owner}});
    raw.Exec("DELETE FROM fb_usr WHERE id=:uid", {{"uid", id}});
    raw.EndUnit();
  }
  for (int i = 0; i < m.users; ++i) {
    const int64_t id = ids.user[i];
    const std::string lname = (Model::Change(i) == 1 ? "Renamed" : "Surname") + std::to_string(i);
    const std::string fname = "Name" + std::to_string(i);
    raw.BeginUnit();
    switch (Model::Change(i)) {
      case 1:
        raw.Exec("UPDATE fb_usr SET lname=:v1,fname=:v2,sname=:v3,podr=:v4 WHERE id=:id",
                 {{"v1", lname},
                  {"v2", fname},
                  {"v3", std::string("Patronymic")},
                  {"v4", std::to_string(ids.division.at(i % kDivisions))},
                  {"id", id}});
        break;
      case 2: {
        if (i + 1 >= m.users) break;
        const int64_t k = m.KeyA(i + 1), from = ids.user[i + 1];
        raw.Select(
            "SELECT a.id,a.descr,a.guid,a.dn,b.tabnum,b.dop4 FROM fb_key a LEFT JOIN fb_usr b ON "
            "(b.id=a.guid) WHERE a.id=:key",
            {{"key", k}});
        const int64_t dn =
            raw.Select("SELECT max(dn) FROM fb_key WHERE guid=:user", {{"user", id}}) + 1;
        StoreKey(raw,
                 "UPDATE fb_key SET uid=:v22,expd=:v2,fblock=0,gdate=:v5,tip=1,guid=:v16,inhex=:v7,"
                 "flag1=255,expt=-1,flag2=0,flag3=0,flag4=0,odo=0,extcode=0,cid=0,dn=:v15 WHERE "
                 "id=:key",
                 false, false, k, id, dn, lname + " " + fname, now);
        const int64_t highest =
            raw.Select("SELECT max(dn) FROM fb_key WHERE guid=:user", {{"user", from}});
        raw.Exec("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn",
                 {{"id", from}, {"dn", int64_t{1}}});
        if (1 < highest) Renumber(raw, from, 1, highest);
        Notice(raw, k, 1);
        break;
      }
      case 3: {
        const int64_t k = m.KeyA(i);
        const int64_t dn = raw.Select("SELECT dn FROM fb_key WHERE id=:key", {{"key", k}});
        const int64_t highest =
            raw.Select("SELECT max(dn) FROM fb_key WHERE guid=:user", {{"user", id}});
        raw.Exec("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn", {{"id", id}, {"dn", dn}});
        raw.Exec("DELETE FROM fb_key_h WHERE id=:key", {{"key", k}});
        raw.Exec("DELETE FROM fb_gkey_odo WHERE keyid=:key", {{"key", k}});
        raw.Exec("DELETE FROM fb_key WHERE id=:key", {{"key", k}});
        if (dn < highest) Renumber(raw, id, dn, highest);
        Notice(raw, k, 2);
        break;
      }
      default:
        break;
    }
    raw.EndUnit();
  }
}

// ---------------------------------------------------------------------------

std::vector<std::string> TableSizes(Connection& db) {
  Transaction t(db);
  Query q(t);
  std::vector<std::string> sizes;
  for (const char* table : {"fb_usr", "fb_key", "fb_key_h", "fb_tdg", "fb_upd", "fb_pod"}) {
    q.SetSql(std::string("SELECT count(*) FROM ") + table);
    q.Open();
    q.Next();
    sizes.push_back(std::string(table) + " " + q.AsText(0));
    q.Close();
  }
  t.Commit();
  return sizes;
}

void CheckSame(Connection& a, Connection& b, const char* scenario) {
  auto x = TableSizes(a), y = TableSizes(b);
  if (x != y) {
    std::fprintf(stderr, "%s: the raw loop left other row counts than the session:\n", scenario);
    for (size_t i = 0; i < x.size(); ++i)
      std::fprintf(stderr, "  session %-16s raw %s\n", x[i].c_str(), y[i].c_str());
    std::exit(1);
  }
}

void CheckCounters(const char* scenario, const ImportCounters& c, int added, int deleted,
                   int modified) {
  if (c.added != added || c.removed != deleted || c.changed != modified) {
    std::fprintf(stderr, "%s: counters %d,%d,%d, expected %d,%d,%d\n", scenario,
                 static_cast<int>(c.added), static_cast<int>(c.removed),
                 static_cast<int>(c.changed), added, deleted, modified);
    std::exit(1);
  }
}

// The best of the rounds, wall and processor time each on its own.
struct Best {
  Took session{1e9, 1e9}, raw{1e9, 1e9}, unit{1e9, 1e9};
  long statements = 0, selects = 0;
  static Took Min(const Took& a, const Took& b) {
    return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)};
  }
  void Add(const Took& s, const Took& r, const Took& u, const Raw& raw_loop) {
    session = Min(session, s);
    raw = Min(raw, r);
    unit = Min(unit, u);
    statements = raw_loop.statements;
    selects = raw_loop.selects;
  }
};

void Report(const char* scenario, const Best& b) {
  const long n = b.statements;
  std::printf(
      "%-8s %6ld statements (+%ld selects)\n"
      "         session            %8.2f s %6.0f/s (cpu %6.2f s)\n"
      "         raw, per statement %8.2f s %6.0f/s (cpu %6.2f s)   session/raw %.3f\n"
      "         raw, per unit      %8.2f s %6.0f/s (cpu %6.2f s)   session/raw %.3f\n",
      scenario, n, b.selects, b.session.wall, n / b.session.wall, b.session.cpu, b.raw.wall,
      n / b.raw.wall, b.raw.cpu, b.session.wall / b.raw.wall, b.unit.wall, n / b.unit.wall,
      b.unit.cpu, b.session.wall / b.unit.wall);
}

// Runs the three sides in turn, the round choosing which goes first: whichever
// runs first on fresh files pays for it.
void InTurn(int round, const std::function<void()>& a, const std::function<void()>& b,
            const std::function<void()>& c) {
  const std::function<void()>* sides[] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) (*sides[(round + k) % 3])();
}

// One round: three fresh databases and the three scenarios.
void Round(const Model& m, int round, Best& all_new, Best& nothing, Best& churn) {
  using orlen::db::testing::TempFolder;
  TempFolder session_folder("import_bench_session_" + std::to_string(round));
  TempFolder raw_folder("import_bench_raw_" + std::to_string(round));
  TempFolder unit_folder("import_bench_unit_" + std::to_string(round));
  for (const auto* f : {&session_folder, &raw_folder, &unit_folder}) {
    // Forced writes on, as in an installation: a commit waits for the disk.
    orlen::db::testing::CreateTestDatabase(f->Path(), /*forced_writes=*/true);
    Connection c(orlen::db::testing::EmbeddedSettings(f->Path() + "/cbase.fdb"));
    c.Open();
    c.ExecuteImmediate("INSERT INTO fb_odo (id,name,flag1) VALUES (77,'Main',1)");
    c.Close();
  }
  Connection session_db(orlen::db::testing::ServerSettings(session_folder.Path() + "/cbase.fdb"));
  Connection raw_db(orlen::db::testing::ServerSettings(raw_folder.Path() + "/cbase.fdb"));
  Connection unit_db(orlen::db::testing::ServerSettings(unit_folder.Path() + "/cbase.fdb"));
  session_db.Open();
  raw_db.Open();
  unit_db.Open();

  const nlohmann::json reply = m.Reply(false);
  RawIds ids, unit_ids;
  {
    Raw raw(raw_db), unit(unit_db, /*per_unit=*/true);
    Took r, u;
    SessionRun s;
    InTurn(
        round, [&] { s = RunSession(session_db, reply); },
        [&] { r = Time([&] { RawAllNew(raw, m, ids); }); },
        [&] { u = Time([&] { RawAllNew(unit, m, unit_ids); }); });
    CheckCounters("all new", s.counters, m.users, 0, 0);
    CheckSame(session_db, raw_db, "all new");
    CheckSame(session_db, unit_db, "all new, per unit");
    std::printf("round %d all new: session %.2f s, raw per statement %.2f s, per unit %.2f s\n",
                round, s.took.wall, r.wall, u.wall);
    all_new.Add(s.took, r, u, raw);
  }
  for (int i = 0; i < 3; ++i) {
    SessionRun s = RunSession(session_db, reply);
    CheckCounters("nothing", s.counters, 0, 0, 0);
    Raw raw(session_db);
    Took r = Time([&] { raw.Select(kOwnedUsers, {{"dop4", std::string(kOwner)}}); });
    nothing.Add(s.took, r, r, raw);
  }
  {
    const nlohmann::json reply_churn = m.Reply(true);
    int removed = 0, changed = 0;
    for (int i = 0; i < m.users; ++i) {
      removed += Model::Removed(i);
      changed += Model::Change(i) != 0 && !(Model::Change(i) == 2 && i + 1 >= m.users);
    }
    Raw raw(raw_db), unit(unit_db, /*per_unit=*/true);
    Took r, u;
    SessionRun s;
    InTurn(
        round, [&] { s = RunSession(session_db, reply_churn); },
        [&] { r = Time([&] { RawChurn(raw, m, ids); }); },
        [&] { u = Time([&] { RawChurn(unit, m, unit_ids); }); });
    CheckCounters("churn", s.counters, 0, removed, changed);
    CheckSame(session_db, raw_db, "churn");
    CheckSame(session_db, unit_db, "churn, per unit");
    std::printf("round %d churn:   session %.2f s, raw per statement %.2f s, per unit %.2f s\n",
                round, s.took.wall, r.wall, u.wall);
    churn.Add(s.took, r, u, raw);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Model m{argc > 1 ? std::atoi(argv[1]) : 10000};
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  try {
    std::printf("users %d, two keys each, through the Firebird server, best of %d round(s)\n",
                m.users, rounds);
    Best all_new, nothing, churn;
    for (int round = 0; round < rounds; ++round) Round(m, round, all_new, nothing, churn);
    Report("all new", all_new);
    std::printf(
        "nothing  session %8.3f s (cpu %6.3f s)   owned-users SELECT %8.3f s (cpu %6.3f s)   "
        "ratio %.3f\n",
        nothing.session.wall, nothing.session.cpu, nothing.raw.wall, nothing.raw.cpu,
        nothing.session.wall / nothing.raw.wall);
    Report("churn", churn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
