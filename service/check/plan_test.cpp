// The plan of an import session against the session itself, on a real
// (embedded) database: for each starting database and reply, the plan leaves
// every table as it was, and the session then does exactly what the plan
// listed, with the same counts.
#include "service/check/plan.h"

#include <gtest/gtest.h>

#include "service/check/test_plan.h"
#include "service/import/payload.h"
#include "service/import/store.h"
#include "service/import/test_db.h"

namespace orlen {
namespace {

using testing::kBase;
using testing::Key;
using testing::User;

struct Session {
  ImportCounters counters;
  nlohmann::ordered_json plan;  // the plan's session report; empty for the real session
};

// One session on `db`: the plan (in a read-only snapshot), or the real one.
Session RunSession(testing::TestDb& db, const std::string& d, bool plan_only) {
  const bool snapshot = plan_only;
  db::Transaction query_transaction(
      db.Connection(), snapshot ? db::Isolation::kSnapshot : db::Isolation::kReadCommitted);
  db::Transaction statement_transaction(db.Connection());
  db::Query query(query_transaction);
  db::Statement statement(statement_transaction);
  UserTable json_users, db_users;
  PlanActions plan(query_transaction, "EX", json_users, db_users);
  auto nothing = [](const std::string&, bool) {};
  std::unique_ptr<ImportStore> store =
      plan_only ? std::make_unique<ImportStore>(query, plan, "EX", SystemClock(), nothing)
                : std::make_unique<ImportStore>(query, statement, "EX", SystemClock(), nothing);
  const int64_t scheme = store->LoadDivisions();
  const nlohmann::json reply = nlohmann::json::parse(d);
  std::optional<ImportCounters> counters =
      store->ImportUsers(ReplyElements(reply["d"]), json_users, db_users, scheme,
                         [](const std::function<void()>& stretch) {
                           stretch();
                           return true;
                         });
  Session session{*counters, {}};
  if (plan_only)
    session.plan = SessionJson(SummarizeSession(plan.Plan(), *counters, store->Divisions(), 1000));
  query_transaction.Rollback();
  return session;
}

struct Scenario {
  const char* name;
  std::string seed;
  const char* reply;
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

const Scenario kScenarios[] = {
    // T2 (101) is walked first and takes key 5 from T1, whose own change
    // then leaves it alone.
    {"KeyMovesToAUserWalkedFirst",
     User(101, "T2", "Bond", "Bob", 10) + Key(9, 101, 1) + User(102, "T1", "Adams", "Ann", 10) +
         Key(5, 102, 1) + Key(6, 102, 2) + Key(7, 102, 3),
     R"({"d":[{"t":"T1","n":"Adams Ann","k":"6;7","c":"Sales"},
              {"t":"T2","n":"Bond Bob","k":"9;5","c":"Sales"}]})"},
    // T1 (101) is walked first and deletes key 5; T2 then creates it anew.
    {"KeyMovesFromAUserWalkedFirst",
     User(101, "T1", "Adams", "Ann", 10) + Key(5, 101, 1) + Key(6, 101, 2) +
         User(102, "T2", "Bond", "Bob", 10) + Key(9, 102, 1),
     R"({"d":[{"t":"T1","n":"Adams Ann","k":"6","c":"Sales"},
              {"t":"T2","n":"Bond Bob","k":"5;9","c":"Sales"}]})"},
    // The second new user takes the key the first one has just stored.
    {"SameKeyForTwoNewUsers", "",
     R"({"d":[{"t":"N1","n":"New One","k":"5","c":"Sales"},
              {"t":"N2","n":"New Two","k":"5;6","c":"Sales"}]})"},
    // The deleted user's key of another installation stays behind with no
    // user; a new user then takes it over, and creates the owned one anew.
    {"NewUserTakesTheKeyADeletedUserLeft",
     User(101, "T1", "Gone", "Gus", 10) + Key(8, 101, 1, "OTHER") + Key(9, 101, 2),
     R"({"d":[{"t":"T5","n":"New Five","k":"8;9","c":"Отдел кадров"}]})"},
    // Another installation's key and a key without a mark are left alone;
    // an owned key without a holder is taken; a new user takes the other
    // installation's key all the same.
    {"KeysOfOthersOwnerlessAndANewUser",
     User(101, "T1", "Ivanov", "Ivan", 10) + User(201, "T9", "Other", "Olga", 10, "OTHER") +
         Key(8, 201, 1, "OTHER") + Key(12, 0, 0, nullptr) + Key(13, 0, 0),
     R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"8;C;D","c":"Sales"},
              {"t":"N1","n":"New One","k":"8","c":"Sales"}]})"},
    // Renamed, moved to a new division, a key without any usable code, and
    // one user no longer listed.
    {"RenameMoveUnusableKeysAndRemoval",
     User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2) +
         User(102, "T2", "Petrova", "Anna", 10) + Key(3, 102, 1) +
         User(103, "T3", "Sidorov", "Sid", 11) + Key(4, 103, 1),
     R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"0;;0","c":"Sales"},
              {"t":"T2","n":"Smirnova Anna","k":"3","c":"Склад"}]})"},
    // Nobody listed: everything owned goes.
    {"NobodyListed",
     User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) +
         User(102, "T2", "Petrova", "Anna", 11) + Key(3, 102, 1) +
         User(201, "T9", "Other", "Olga", 10, "OTHER") + Key(8, 201, 1, "OTHER"),
     R"({"d":[]})"},
};

class Plan : public ::testing::TestWithParam<Scenario> {};

TEST_P(Plan, IsWhatTheSessionThenDoesAndWritesNothing) {
  const Scenario& s = GetParam();
  testing::TestDb db;
  db.Run(kBase + s.seed);
  auto rows = [&db](const std::string& sql) { return db.Rows(sql); };
  const auto tables = testing::AllTables(rows);
  const testing::DbState before = testing::ReadState(rows, "EX");

  const Session plan = RunSession(db, std::string(s.reply), /*plan_only=*/true);
  EXPECT_EQ(testing::AllTables(rows), tables);

  const Session real = RunSession(db, std::string(s.reply), /*plan_only=*/false);
  EXPECT_EQ(plan.counters.added, real.counters.added);
  EXPECT_EQ(plan.counters.removed, real.counters.removed);
  EXPECT_EQ(plan.counters.changed, real.counters.changed);
  testing::ExpectSessionAsPlanned(plan.plan, before, testing::ReadState(rows, "EX"));
}

INSTANTIATE_TEST_SUITE_P(Check, Plan, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlen
