// The removal brake and the change history on a real (embedded) Firebird
// database: what a session holds back stays whole, rows and all, without a
// removal notice; and every change it makes gives its history entries.
#include <gtest/gtest.h>

#include <optional>

#include "service/import/payload.h"
#include "service/import/store.h"
#include "service/import/test_db.h"
#include "service/worker/test_clock.h"

namespace orlen {
namespace {

using testing::kBase;
using testing::Key;
using testing::Tdg;
using testing::User;
using Rows = std::vector<std::string>;

struct Session {
  std::optional<ImportCounters> counters;
  Rows errors;
  std::vector<HistoryEntry> history;
  std::vector<HistoryEntry> held;
};

Session RunSession(testing::TestDb& db, const std::string& d, RemovalBrake brake = {},
                   std::optional<RemovalAllowance> allowance = std::nullopt) {
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  Session out;
  db::Transaction query_transaction(db.Connection());
  db::Transaction statement_transaction(db.Connection());
  db::Query query(query_transaction);
  db::Statement statement(statement_transaction);
  ImportStore store(query, statement, "EX", clock, [&](const std::string& line, bool debug) {
    if (!debug && line.find("[ERROR]") != std::string::npos) out.errors.push_back(line);
  });
  store.BrakeRemovals(brake, allowance);
  store.RecordChanges([&](const std::vector<HistoryEntry>& e) {
    out.history.insert(out.history.end(), e.begin(), e.end());
  });
  const int64_t scheme = store.LoadDivisions();
  nlohmann::json reply = nlohmann::json::parse(d);
  UserTable json_users, db_users;
  out.counters = store.ImportUsers(ReplyElements(reply), json_users, db_users, scheme,
                                   [](const std::function<void()>& stretch) {
                                     stretch();
                                     return true;
                                   });
  out.held = store.HeldBack();
  query_transaction.Commit();
  return out;
}

// `n` owned users T1..Tn in Sales, user i with key 1000+i, its schedule row
// and a pending notice-free start.
std::string Site(int n) {
  std::string seed = kBase;
  for (int i = 1; i <= n; ++i) {
    const std::string t = "T" + std::to_string(i);
    seed += User(100 + i, t.c_str(), "Surname", "Name", 10) + Key(1000 + i, 100 + i, 1) +
            Tdg(100 + i, 1);
  }
  return seed;
}

// The reply naming users `first`..`last` of Site(), each with its key (as
// its hex code) or none.
std::string Listed(int first, int last, bool keys = true, const std::string& more = "") {
  std::string d = "[";
  for (int i = first; i <= last; ++i) {
    if (d.size() > 1) d += ",";
    d += R"({"t":"T)" + std::to_string(i) + R"(","n":"Surname Name","k":")" +
         (keys ? KeyHex(1000 + i) : "") + R"(","c":"Sales"})";
  }
  if (!more.empty()) d += (d.size() > 1 ? "," : "") + more;
  return d + "]";
}

struct Figures {
  std::string users, keys, schedules, history, notices;
};

Figures Count(testing::TestDb& db) {
  auto one = [&](const char* sql) { return db.Rows(sql).at(0); };
  return {one("SELECT count(*) FROM fb_usr"), one("SELECT count(*) FROM fb_key"),
          one("SELECT count(*) FROM fb_tdg"), one("SELECT count(*) FROM fb_key_h"),
          one("SELECT count(*) FROM fb_upd WHERE flag_upd=2")};
}

TEST(BrakeOnTheDatabase, HeldRemovalsKeepUsersKeysAndRowsWithoutNotices) {
  struct Case {
    const char* name;
    std::string reply;
    RemovalCount held;
  } cases[] = {
      {"list names 5 of 30", Listed(1, 5), {25, 30, 25, 30}},
      {"list names nobody", "[]", {30, 30, 30, 30}},
      {"list names everyone without keys", Listed(1, 30, false), {0, 30, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDb db;
    db.Run(Site(30));
    const Session s = RunSession(db, c.reply);
    ASSERT_TRUE(s.counters);
    ASSERT_TRUE(s.counters->held);
    EXPECT_EQ(*s.counters->held, c.held);
    EXPECT_EQ(s.counters->removed, 0);
    const Figures f = Count(db);
    EXPECT_EQ(f.users, "30");
    EXPECT_EQ(f.keys, "30");
    EXPECT_EQ(f.schedules, "30");
    EXPECT_EQ(f.history, "30");
    EXPECT_EQ(f.notices, "0");
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0], RemovalsHeldLine({}, c.held));
    EXPECT_EQ(s.held.size(), static_cast<size_t>(c.held.users + c.held.keys));
    for (const HistoryEntry& e : s.held) EXPECT_EQ(e.kind, kRemovalHeld);
    EXPECT_TRUE(s.history.empty());  // nothing else changed
  }
}

TEST(BrakeOnTheDatabase, EverythingElseIsApplied) {
  testing::TestDb db;
  db.Run(Site(30));
  // Five listed, T1 renamed, T2 gives its key to T3, and a new user.
  std::string reply = Listed(4, 5, true,
                             R"({"t":"T1","n":"Other Name","k":"3E9","c":"Sales"},)"
                             R"({"t":"T2","n":"Surname Name","k":"","c":"Sales"},)"
                             R"({"t":"T3","n":"Surname Name","k":"3EB;3EA","c":"Sales"},)"
                             R"({"t":"N1","n":"New User","k":"1388","c":"Sales"})");  // 5000
  const Session s = RunSession(db, reply);
  ASSERT_TRUE(s.counters && s.counters->held);
  EXPECT_EQ(*s.counters->held, (RemovalCount{25, 30, 25, 30}));  // 1002 moves: no removal
  EXPECT_EQ(s.counters->added, 1);
  EXPECT_EQ(db.Rows("SELECT lname FROM fb_usr WHERE tabnum='T1'"), Rows{"Other"});
  EXPECT_EQ(db.Rows("SELECT u.tabnum FROM fb_key k JOIN fb_usr u ON u.id=k.guid WHERE k.id=1002"),
            Rows{"T3"});
  EXPECT_EQ(db.Rows("SELECT count(*) FROM fb_key WHERE id=5000"), Rows{"1"});
  EXPECT_EQ(Count(db).users, "31");
  EXPECT_EQ(Count(db).notices, "0");
}

TEST(BrakeOnTheDatabase, OffOrAllowedOrUnderTheLimitRemoves) {
  struct Case {
    const char* name;
    int users;
    std::string reply;
    RemovalBrake brake;
    std::optional<RemovalAllowance> allowance;
    bool held;
  } cases[] = {
      {"brake off, nobody listed", 30, "[]", {.percent = 0}, std::nullopt, false},
      {"brake off, 5 of 30 listed", 30, Listed(1, 5), {.percent = 0}, std::nullopt, false},
      {"allowed as shown", 30, Listed(1, 5), {}, RemovalAllowance{25, 25}, false},
      {"grown worse than allowed", 30, Listed(1, 5), {}, RemovalAllowance{24, 25}, true},
      {"20 removals of 30", 30, Listed(1, 10), {}, std::nullopt, false},
      {"21 removals of 30", 30, Listed(1, 9), {}, std::nullopt, true},
      {"everything of a site of 20", 20, "[]", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDb db;
    db.Run(Site(c.users));
    const Session s = RunSession(db, c.reply, c.brake, c.allowance);
    ASSERT_TRUE(s.counters);
    EXPECT_EQ(s.counters->held.has_value(), c.held);
    const int listed = static_cast<int>(nlohmann::json::parse(c.reply).size());
    const int gone = c.held ? 0 : c.users - listed;
    EXPECT_EQ(s.counters->removed, gone);
    EXPECT_EQ(Count(db).users, std::to_string(c.users - gone));
    EXPECT_EQ(Count(db).notices, std::to_string(gone));
  }
}

TEST(ChangeHistory, AnEntryForEveryKindOfChange) {
  testing::TestDb db;
  db.Run(std::string(kBase) + User(101, "T1", "Ivanov", "Ivan", 10) + Key(11, 101, 1) +
         User(102, "T2", "Petrov", "Petr", 10) + Key(12, 102, 1) + Key(13, 102, 2) +
         User(103, "T3", "Sidorov", "Sid", 10) + Key(14, 103, 1) +
         User(104, "T4", "Other", "Person", 10, "ELSEWHERE") + Key(15, 104, 1, "ELSEWHERE"));
  const char* reply = R"([
      {"t":"T1","n":"Ivanova Ivanna","k":"B","c":"Отдел кадров"},
      {"t":"T2","n":"Petrov Petr","k":"C;10;F","c":"Sales"},
      {"t":"N1","n":"New Person","k":"20","c":"Sales"}])";
  const Session s = RunSession(db, reply);
  ASSERT_TRUE(s.counters);
  EXPECT_FALSE(s.counters->held);
  struct Want {
    const char* kind;
    const char* tabnum;
    int64_t key;
    const char* other;
  };
  // Hex codes: B is 11, C 12, 10 is 16, F 15, 20 is 32.
  const Want want[] = {
      {kKeyRemoved, "T3", 14, ""},
      {kUserRemoved, "T3", 0, ""},
      {kUserRenamed, "T1", 0, "Ivanov Ivan"},
      {kUserMoved, "T1", 0, "Sales"},
      {kKeyStored, "T2", 16, ""},
      {kKeyRemoved, "T2", 13, ""},
      {kUserAdded, "N1", 0, ""},
      {kKeyStored, "N1", 32, ""},
  };
  ASSERT_EQ(s.history.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.history[i].kind, want[i].kind);
    EXPECT_EQ(s.history[i].tabnum, want[i].tabnum);
    EXPECT_EQ(s.history[i].key, want[i].key);
    EXPECT_EQ(s.history[i].other, want[i].other);
  }
  EXPECT_EQ(s.history[2].name, "Ivanova Ivanna");
  EXPECT_EQ(s.history[2].division, "Отдел кадров");
  EXPECT_EQ(s.history[0].name, "Sidorov Sid");
  EXPECT_EQ(s.history[0].division, "Sales");
  // T2 was listed with key 15 of another installation: it stays, with one
  // line that names its holder.
  EXPECT_EQ(s.errors, Rows{"[ExImportThread][ERROR]Key 15 listed for #T2 is held by #T4 of the "
                           "installation \"ELSEWHERE\": stays there"});
  EXPECT_EQ(db.Rows("SELECT guid FROM fb_key WHERE id=15"), Rows{"104"});
}

TEST(ChangeHistory, KeyMovedNamesThePersonItCameFrom) {
  testing::TestDb db;
  // T2 is walked first and takes the key over (walked after T1, whose list
  // is empty, the key would go and come again).
  db.Run(std::string(kBase) + User(102, "T1", "Adams", "Ann", 10) + Key(5, 102, 1) +
         User(101, "T2", "Bond", "Bob", 10));
  const Session s = RunSession(db, R"([{"t":"T1","n":"Adams Ann","k":"","c":"Sales"},
                                {"t":"T2","n":"Bond Bob","k":"5","c":"Sales"}])");
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].kind, kKeyMoved);
  EXPECT_EQ(s.history[0].tabnum, "T2");
  EXPECT_EQ(s.history[0].key, 5);
  EXPECT_EQ(s.history[0].other, "#T1");
  EXPECT_EQ(Count(db).notices, "0");
}

// A new user given a key that an owned user still holds (here one whose
// removal the brake holds back) takes it over: a move from that person.
TEST(ChangeHistory, NewUserTakingOverAnOwnedKeyNamesItsHolder) {
  testing::TestDb db;
  db.Run(Site(30));
  const Session s = RunSession(
      db,
      Listed(1, 5, true, R"({"t":"N1","n":"New User","k":")" + KeyHex(1010) + R"(","c":"Sales"})"));
  ASSERT_TRUE(s.counters && s.counters->held);
  std::vector<HistoryEntry> of_n1;
  for (const HistoryEntry& e : s.history)
    if (e.tabnum == "N1" && e.key == 1010) of_n1.push_back(e);
  ASSERT_EQ(of_n1.size(), 1u);
  EXPECT_EQ(of_n1[0].kind, kKeyMoved);
  EXPECT_EQ(of_n1[0].other, "#T10");
  EXPECT_EQ(db.Rows("SELECT u.tabnum FROM fb_key k JOIN fb_usr u ON u.id=k.guid WHERE k.id=1010"),
            Rows{"N1"});
}

TEST(ChangeHistory, RemovalOfEverythingNamesEachUserAndKey) {
  testing::TestDb db;
  db.Run(std::string(kBase) + User(101, "T1", "Adams", "Ann", 10) + Key(5, 101, 1) +
         Key(6, 101, 2) + User(102, "T2", "Bond", "Bob", 10));
  const Session s = RunSession(db, "[]");
  ASSERT_EQ(s.history.size(), 4u);
  EXPECT_EQ(s.history[0].kind, kKeyRemoved);
  EXPECT_EQ(s.history[0].key, 5);
  EXPECT_EQ(s.history[1].key, 6);
  EXPECT_EQ(s.history[2].kind, kUserRemoved);
  EXPECT_EQ(s.history[3].tabnum, "T2");
  EXPECT_EQ(Count(db).users, "0");
}

}  // namespace
}  // namespace orlen
