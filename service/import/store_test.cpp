// The import's database work on a real (embedded) Firebird database: each
// scenario is a small starting database plus a reply, and the rows of every
// table the import touches afterwards.
#include "service/import/store.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "service/import/payload.h"
#include "service/import/sql_actions.h"
#include "service/import/test_db.h"
#include "service/worker/test_clock.h"
#include "tests/support/tcp_forwarder.h"

namespace orlen {
namespace {

using testing::kBase;
using testing::Key;
using testing::Notice;
using testing::Tdg;
using testing::User;

using Rows = std::vector<std::string>;

// Who a row belongs to: the personnel number, "@owner" for users of others,
// "id<n>" for a number without a user.
std::string Holder(const char* column) {
  return std::string(
             "COALESCE(u.tabnum || IIF(u.dop4='EX','','@' || COALESCE(u.dop4,'')), 'id' || ") +
         column + ")";
}

struct Tables {
  Rows users, keys, schedules, history, notices, other;
};

Tables Read(testing::TestDb& db) {
  Tables t;
  t.users = db.Rows(
      "SELECT u.tabnum || IIF(u.dop4='EX','','@' || u.dop4),u.lname,u.fname,u.sname,p.name FROM "
      "fb_usr u LEFT JOIN fb_pod p ON p.id=u.podr ORDER BY 1");
  t.keys = db.Rows("SELECT k.id," + Holder("k.guid") +
                   ",k.dn,k.descr FROM fb_key k LEFT JOIN fb_usr u ON u.id=k.guid ORDER BY k.id");
  t.schedules = db.Rows("SELECT " + Holder("t.userid") +
                        ",t.td,t.gyear1,t.graph1,t.gyear2,t.graph2,t.flag1 FROM fb_tdg t LEFT JOIN "
                        "fb_usr u ON u.id=t.userid ORDER BY 1,7,3");
  t.history = db.Rows("SELECT h.id," + Holder("h.usr") +
                      ",h.usr_fn FROM fb_key_h h LEFT JOIN fb_usr u ON u.id=h.usr ORDER BY 1,3,2");
  t.notices = db.Rows("SELECT type_upd,id_upd,flag_upd FROM fb_upd ORDER BY 2,1,3");
  t.other = db.Rows(
      "SELECT 'pod:' || name || '|' || parent || '|' || color || '|' || sname FROM fb_pod UNION "
      "ALL SELECT 'tdg_r:' || userid FROM fb_tdg_r UNION ALL SELECT 'do:' || dusr FROM fb_do UNION "
      "ALL SELECT 'gkey:' || keyid FROM fb_gkey_odo ORDER BY 1");
  return t;
}

struct Counts {
  int added, deleted, modified;
  bool operator==(const Counts&) const = default;
};

struct Scenario {
  const char* name;
  std::string seed;
  const char* reply;  // the member "d"
  Counts counts;
  Tables after;
  // Counts of a second session with the same reply; when 0,0,0 the tables
  // must stay as they were.
  Counts second = {0, 0, 0};
  Rows debug_lines = {};  // when given, the whole debug output of the first session
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

struct Outcome {
  std::optional<ImportCounters> counters;
  std::string guard_error;
  Rows info, debug;
};

Outcome RunImport(testing::TestDb& db, const std::string& d) {
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  Outcome out;
  db::Transaction query_transaction(db.Connection());
  db::Transaction statement_transaction(db.Connection());
  db::Query query(query_transaction);
  db::Statement statement(statement_transaction);
  ImportStore store(query, statement, "EX", clock, [&](const std::string& line, bool debug) {
    (debug ? out.debug : out.info).push_back(line);
  });
  const int64_t scheme = store.LoadDivisions();
  EXPECT_EQ(scheme, 77);
  nlohmann::json reply = nlohmann::json::parse(d);
  UserTable json_users, db_users;
  out.counters = store.ImportUsers(ReplyElements(reply), json_users, db_users, scheme,
                                   [&](const std::function<void()>& stretch) {
                                     try {
                                       stretch();
                                       return true;
                                     } catch (const std::exception& e) {
                                       out.guard_error = e.what();
                                       return false;
                                     }
                                   });
  query_transaction.Commit();
  return out;
}

void ExpectTables(const Tables& got, const Tables& want) {
  EXPECT_EQ(got.users, want.users);
  EXPECT_EQ(got.keys, want.keys);
  EXPECT_EQ(got.schedules, want.schedules);
  EXPECT_EQ(got.history, want.history);
  EXPECT_EQ(got.notices, want.notices);
  EXPECT_EQ(got.other, want.other);
}

Counts CountsOf(const Outcome& o) {
  return o.counters ? Counts{o.counters->added, o.counters->deleted, o.counters->modified}
                    : Counts{-1, -1, -1};
}

class Reconciliation : public ::testing::TestWithParam<Scenario> {};

TEST_P(Reconciliation, TablesAndCounts) {
  const Scenario& s = GetParam();
  testing::TestDb db;
  db.Run(kBase + s.seed);
  Outcome first = RunImport(db, s.reply);
  EXPECT_EQ(first.guard_error, "");
  EXPECT_EQ(CountsOf(first), s.counts);
  ExpectTables(Read(db), s.after);
  if (!s.debug_lines.empty()) {
    EXPECT_EQ(first.debug, s.debug_lines);
  }
  // Every notice written now carries the server's time.
  EXPECT_EQ(db.Rows("SELECT count(*) FROM fb_upd WHERE time_upd IS NULL"), Rows{"0"});

  Outcome second = RunImport(db, s.reply);
  EXPECT_EQ(CountsOf(second), s.second);
  if (s.second == Counts{0, 0, 0}) ExpectTables(Read(db), s.after);
}

const Rows kPods = {"pod:Sales|1001|clWhite|", "pod:Отдел кадров|1001|clWhite|"};

Rows With(Rows rows, const Rows& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

const Scenario kScenarios[] = {
    {
        "ReplyKeepsOnlyTheSecondKey",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2) + Tdg(101, 1) +
            Tdg(101, 2) + Notice(3, 1, 1) + Notice(3, 2, 1),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"2","c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales"},
         .keys = {"2|T1|1|EX"},
         .schedules = {"T1|77|2025|8888|2026|0|1"},
         .history = {"2|T1|old"},
         .notices = {"3|1|2", "3|2|1"},
         .other = kPods},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 1",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]delete key 1 for the DB-user $101"},
    },
    {
        // B (101) is walked before A (102): key 5 moves from A to B, A's
        // highest key takes the freed number, and A's later change finds
        // nothing left to do.
        "KeyMovesFromOneOwnedUserToAnother",
        User(101, "T2", "Bond", "Bob", 10) + Key(9, 101, 1) + Tdg(101, 1) +
            User(102, "T1", "Adams", "Ann", 10) + Key(5, 102, 1) + Key(6, 102, 2) + Key(7, 102, 3) +
            Tdg(102, 1) + Tdg(102, 2) + Tdg(102, 3) + Notice(3, 5, 1),
        R"([{"t":"T1","n":"Adams Ann","k":"6;7","c":"Sales"},
            {"t":"T2","n":"Bond Bob","k":"9;5","c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Adams|Ann||Sales", "T2|Bond|Bob||Sales"},
         .keys = {"5|T2|2|EX", "6|T1|2|EX", "7|T1|1|EX", "9|T2|1|EX"},
         .schedules = {"T1|77|2025|8888|2026|0|1", "T1|77|2025|8888|2026|0|2",
                       "T2|77|2025|8888|2026|0|1", "T2|77|2026|8888|2027|0|2"},
         .history = {"5|T2|Bond Bob", "5|T1|old", "6|T1|old", "7|T1|old", "9|T2|old"},
         .notices = {"3|5|1"},
         .other = kPods},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 2", "[ExImportThread][DEBUG]DB-users count: 2",
         "[ExImportThread][DEBUG]looking for a DB-user #T2 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T2 found in the JSON",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $102 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]assign an existing (owner=$102) key 5 for the DB-user $101"},
    },
    {
        // Keys of other owners, and one without any owner mark, stay where
        // they are; the key lists never agree, so the user counts every time.
        "KeysOfOthersAreLeftAlone",
        User(101, "T1", "Ivanov", "Ivan", 10) + User(201, "T9", "Other", "Olga", 10, "OTHER") +
            Key(8, 201, 1, "OTHER") + Key(12, 0, 0, nullptr),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"8;C","c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales", "T9@OTHER|Other|Olga||Sales"},
         .keys = {"8|T9@OTHER|1|OTHER", "12|id0|0|"},
         .schedules = {},
         .history = {"8|T9@OTHER|old", "12|id0|old"},
         .notices = {},
         .other = kPods},
        {0, 0, 1},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 1",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101"},
    },
    {
        "EmptyListRemovesEverythingOwnedAndNothingElse",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2) +
            Key(3, 101, 3, "OTHER") + Tdg(101, 1) + Tdg(101, 2) + Tdg(101, 3) +
            User(201, "T9", "Other", "Olga", 10, "OTHER") + Key(4, 201, 1, "OTHER") + Tdg(201, 1) +
            Notice(3, 1, 1) + Notice(1, 2, 1) + Notice(3, 4, 1) +
            "INSERT INTO fb_tdg_r (userid) VALUES (101);\n"
            "INSERT INTO fb_tdg_r (userid) VALUES (201);\n"
            "INSERT INTO fb_do (dusr) VALUES (101);\n"
            "INSERT INTO fb_do (dusr) VALUES (201);\n"
            "INSERT INTO fb_gkey_odo (keyid) VALUES (1);\n"
            "INSERT INTO fb_gkey_odo (keyid) VALUES (4);\n",
        R"([])",
        {0, 1, 0},
        {.users = {"T9@OTHER|Other|Olga||Sales"},
         .keys = {"3|id101|3|OTHER", "4|T9@OTHER|1|OTHER"},
         .schedules = {"T9@OTHER|77|2025|8888|2026|0|1"},
         .history = {"3|id101|old", "4|T9@OTHER|old"},
         .notices = {"3|1|2", "3|2|2", "3|4|1"},
         .other = With(kPods, {"tdg_r:201", "do:201", "gkey:4"})},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 0", "[ExImportThread][DEBUG]delete all"},
    },
    {
        // Above 31 bits a key is compared but never stored.
        "KeyAbove31BitsIsNeverStored",
        User(101, "T1", "Ivanov", "Ivan", 10),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"80000000;1F","c":"Sales"},
            {"t":"T2","n":"Petrov Petr","k":"FFFFFFFF","c":"Sales"}])",
        {1, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales", "T2|Petrov|Petr||Sales"},
         .keys = {"31|T1|1|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|1"},
         .history = {"31|T1|Ivanov Ivan"},
         .notices = {"3|31|1"},
         .other = kPods},
        {0, 0, 2},
    },
    {
        // A key listed for two users has one holder: the first of them in
        // the reply. The later listing is passed over, and the next session
        // finds nothing to do.
        "SameKeyForTwoNewUsersStaysWithTheFirst",
        "",
        R"([{"t":"T1","n":"Ivanov Ivan","k":"5","c":"Sales"},
            {"t":"T2","n":"Petrov Petr","k":"5","c":"Sales"}])",
        {2, 0, 0},
        {.users = {"T1|Ivanov|Ivan||Sales", "T2|Petrov|Petr||Sales"},
         .keys = {"5|T1|1|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|1"},
         .history = {"5|T1|Ivanov Ivan"},
         .notices = {"3|5|1"},
         .other = kPods},
        {0, 0, 0},
    },
    {
        // As a site is left that ran before a shared key had one holder: T2
        // took key 5 from T1 as a new user, T1's schedule row of it stayed.
        // The first listed, T1, gets it back; its new schedule row replaces
        // the stale one of that number, and T2's keys close up.
        "SharedKeyBackToTheFirstListedReplacesAStaleScheduleRow",
        User(101, "T1", "Ivanov", "Ivan", 10) + Tdg(101, 1) +
            User(102, "T2", "Petrov", "Petr", 10) + Key(5, 102, 1) + Key(6, 102, 2) + Tdg(102, 1) +
            Tdg(102, 2) + Notice(3, 5, 1),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"5","c":"Sales"},
            {"t":"T2","n":"Petrov Petr","k":"5;6","c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales", "T2|Petrov|Petr||Sales"},
         .keys = {"5|T1|1|EX", "6|T2|1|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|1", "T2|77|2025|8888|2026|0|1"},
         .history = {"5|T1|Ivanov Ivan", "5|T2|old", "6|T2|old"},
         .notices = {"3|5|1"},
         .other = kPods},
        {0, 0, 0},
    },
    {
        // A new user listed first with a key that an owned user holds and
        // lists too: the holder no longer has it, and the new user gets it.
        "SharedKeyListedFirstForANewUser",
        User(102, "T2", "Petrov", "Petr", 10) + Key(5, 102, 1) + Tdg(102, 1),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"5","c":"Sales"},
            {"t":"T2","n":"Petrov Petr","k":"5","c":"Sales"}])",
        {1, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales", "T2|Petrov|Petr||Sales"},
         .keys = {"5|T1|1|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|1"},
         .history = {"5|T1|Ivanov Ivan"},
         .notices = {"3|5|1"},
         .other = kPods},
        {0, 0, 0},
    },
    {
        // A "k" without any usable key deletes the held keys one by one, each
        // with renumbering and its own removal notice.
        "UnusableKeyTextDeletesHeldKeysOneByOne",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2) + Key(3, 101, 3) +
            Tdg(101, 1) + Tdg(101, 2) + Tdg(101, 3) + User(102, "T2", "Petrov", "Petr", 10) +
            "INSERT INTO fb_gkey_odo (keyid) VALUES (2);\n",
        R"([{"t":"T1","n":"Ivanov Ivan","k":"0;;0","c":"Sales"},
            {"t":"T2","n":"Petrov Petr","k":"0","c":"Sales"}])",
        {0, 0, 2},
        {.users = {"T1|Ivanov|Ivan||Sales", "T2|Petrov|Petr||Sales"},
         .keys = {},
         .schedules = {},
         .history = {},
         .notices = {"3|1|2", "3|2|2", "3|3|2"},
         .other = kPods},
        {0, 0, 2},
        {"[ExImportThread][DEBUG]JSON-users count: 2", "[ExImportThread][DEBUG]DB-users count: 2",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]looking for a DB-user #T2 $102 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T2 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]delete key 1 for the DB-user $101",
         "[ExImportThread][DEBUG]delete key 2 for the DB-user $101",
         "[ExImportThread][DEBUG]delete key 3 for the DB-user $101",
         "[ExImportThread][DEBUG]change DB-user keys $102"},
    },
    {
        "NameChangeAndNewKeyCountOnce",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Tdg(101, 1),
        R"([{"t":"T1","n":"Petrov Ivan Ilyich","k":"1;2","c":"Отдел кадров"}])",
        {0, 0, 1},
        {.users = {"T1|Petrov|Ivan|Ilyich|Отдел кадров"},
         .keys = {"1|T1|1|EX", "2|T1|2|EX"},
         .schedules = {"T1|77|2025|8888|2026|0|1", "T1|77|2026|8888|2027|0|2"},
         .history = {"1|T1|old", "2|T1|Petrov Ivan"},
         .notices = {"3|2|1"},
         .other = kPods},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 1",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change basic DB-user data $101",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]create a new key 2 for the DB-user $101"},
    },
    {
        "PersonnelNumberOfAnotherOwnersUserAddsOurOwn",
        User(201, "T9", "Other", "Olga", 10, "OTHER"),
        R"([{"t":"T9","n":"New Person","k":"","c":"sales"}])",
        {1, 0, 0},
        {.users = {"T9|New|Person||Sales", "T9@OTHER|Other|Olga||Sales"},
         .keys = {},
         .schedules = {},
         .history = {},
         .notices = {},
         .other = kPods},
    },
    {
        "NewDivisionCreatedOnceAndMatchedIgnoringCase",
        "",
        R"([{"t":"T1","n":"A","k":"","c":"SALES"},
            {"t":"T2","n":"B","k":"","c":"New  Dept"},
            {"t":"T3","n":"C","k":"","c":"new  dept"},
            {"t":"T4","n":"D","k":"","c":"ОТДЕЛ КАДРОВ"},
            {"t":"T5","n":"E","k":"","c":"New Dept"}])",
        {5, 0, 0},
        {.users = {"T1|A|||Sales", "T2|B|||New  Dept", "T3|C|||New  Dept", "T4|D|||Отдел кадров",
                   "T5|E|||New Dept"},
         .keys = {},
         .schedules = {},
         .history = {},
         .notices = {},
         .other = With(kPods, {"pod:New  Dept|1001|clWhite|", "pod:New Dept|1001|clWhite|"})},
    },
    {
        // Keys of a new user are numbered in list order; a key that exists is
        // taken over whoever holds it, its old holder's rows untouched.
        "NewUserKeysNumberedAndTakenOver",
        User(201, "T9", "Other", "Olga", 10, "OTHER") + Key(31, 201, 4, "OTHER") + Tdg(201, 4),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"1F;0A;80000000;FFFFFFFFFFFFFFFF","c":"Sales"}])",
        {1, 0, 0},
        {.users = {"T1|Ivanov|Ivan||Sales", "T9@OTHER|Other|Olga||Sales"},
         .keys = {"10|T1|1|EX", "31|T1|2|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|1", "T1|77|2026|8888|2027|0|2",
                       "T9@OTHER|77|2025|8888|2026|0|4"},
         .history = {"10|T1|Ivanov Ivan", "31|T1|Ivanov Ivan", "31|T9@OTHER|old"},
         .notices = {"3|10|1", "3|31|1"},
         .other = kPods},
        {0, 0, 1},
    },
    {
        "DeletedUserTakesOnlyOwnedKeys",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2, "OTHER") +
            Tdg(101, 1) + Tdg(101, 2) + Notice(3, 1, 1) +
            "INSERT INTO fb_tdg_r (userid) VALUES (101);\n"
            "INSERT INTO fb_do (dusr) VALUES (101);\n"
            "INSERT INTO fb_gkey_odo (keyid) VALUES (1);\n"
            "INSERT INTO fb_gkey_odo (keyid) VALUES (2);\n" +
            User(102, "T2", "Petrov", "Petr", 10),
        R"([{"t":"T2","n":"Petrov Petr","k":"","c":"Sales"}])",
        {0, 1, 0},
        {.users = {"T2|Petrov|Petr||Sales"},
         .keys = {"2|id101|2|OTHER"},
         .schedules = {},
         .history = {"2|id101|old"},
         .notices = {"3|1|2"},
         .other = With(kPods, {"gkey:2"})},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 2",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 not found in the JSON",
         "[ExImportThread][DEBUG]looking for a DB-user #T2 $102 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T2 found in the JSON",
         "[ExImportThread][DEBUG]delete DB-user $101"},
    },
    {
        "LetterCaseAloneChangesNothing",
        User(101, "T1", "Иванов", "Иван", 11) + Key(1, 101, 1),
        R"([{"t":"T1","n":"ИВАНОВ иван","k":"01","c":"отдел КАДРОВ"}])",
        {0, 0, 0},
        {.users = {"T1|Иванов|Иван||Отдел кадров"},
         .keys = {"1|T1|1|EX"},
         .schedules = {},
         .history = {"1|T1|old"},
         .notices = {},
         .other = kPods},
    },
    {
        "OwnerlessKeyIsTakenOver",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(40, 0, 0),
        R"([{"t":"T1","n":"Ivanov Ivan","k":"1;28","c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales"},
         .keys = {"1|T1|1|EX", "40|T1|2|EX"},
         .schedules = {"T1|77|2026|8888|2027|0|2"},
         .history = {"1|T1|old", "40|T1|Ivanov Ivan", "40|id0|old"},
         .notices = {"3|40|1"},
         .other = kPods},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 1",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]assign an existing (ownerless) key 40 for the DB-user $101"},
    },
    {
        // An empty "k" removes the user's owned keys and every schedule row
        // of the user, also those of keys that others own.
        "EmptyKeyTextRemovesAllOwnedKeys",
        User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1) + Key(2, 101, 2, "OTHER") +
            Tdg(101, 1) + Tdg(101, 2) + Notice(3, 1, 1) + Notice(3, 2, 1) +
            "INSERT INTO fb_gkey_odo (keyid) VALUES (1);\n",
        R"([{"t":"T1","n":"Ivanov Ivan","k":null,"c":"Sales"}])",
        {0, 0, 1},
        {.users = {"T1|Ivanov|Ivan||Sales"},
         .keys = {"2|T1|2|OTHER"},
         .schedules = {},
         .history = {"2|T1|old"},
         .notices = {"3|1|2", "3|2|1"},
         .other = kPods},
        {0, 0, 0},
        {"[ExImportThread][DEBUG]JSON-users count: 1", "[ExImportThread][DEBUG]DB-users count: 1",
         "[ExImportThread][DEBUG]looking for a DB-user #T1 $101 in the JSON",
         "[ExImportThread][DEBUG]DB-user #T1 found in the JSON",
         "[ExImportThread][DEBUG]change DB-user keys $101",
         "[ExImportThread][DEBUG]delete all DB-user keys $101"},
    },
    {
        // The database holds what Windows-1251 holds: a name that differs
        // only in other characters is no change, and a division so named is
        // created once, not in every session.
        "NamesOutsideTheCodePage",
        "",
        R"([{"t":"T1","n":"Wójcik Łukasz","k":"","c":"Dział Łódź"},
            {"t":"T2","n":"Nowak Zoë 😀","k":"","c":"DZIAŁ ŁÓDŹ"},
            {"t":"T-ó3","n":"李 小龍","k":"","c":"Sales"}])",
        {3, 0, 0},
        {.users = {"T-?3|?|??||Sales", "T1|W?jcik|?ukasz||Dzia? ??d?", "T2|Nowak|Zo?|?|Dzia? ??d?"},
         .keys = {},
         .schedules = {},
         .history = {},
         .notices = {},
         .other = With(kPods, {"pod:Dzia? ??d?|1001|clWhite|"})},
    },
};

INSTANTIATE_TEST_SUITE_P(Import, Reconciliation, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The check finds out whether the database user may do what the import does
// by preparing ImportStatements(): every text the import's actions run in
// the scenarios above, and in a removal of everything, is among them. The
// store's own loads are not: the check runs those itself.
TEST(ImportStore, EveryStatementOfTheActionsIsListedForTheCheck) {
  std::set<std::string> listed;
  for (const std::string& sql : ImportStatements())
    listed.insert(std::regex_replace(sql, std::regex(":[A-Za-z0-9_$]+"), "?"));
  std::set<std::string> unlisted;
  auto run = [&](const std::string& seed, const char* reply) {
    testing::TestDb db;
    db.Run(kBase + seed);
    db::testing::ClientHook hook(
        [&](const std::string& text) {
          if (!listed.contains(text)) unlisted.insert(text);
        },
        db::testing::EmbeddedSettings(db.MainFile()));
    RunImport(db, reply);
  };
  for (const Scenario& s : kScenarios) run(s.seed, s.reply);
  run(User(101, "T1", "Ivanov", "Ivan", 10) + Key(1, 101, 1), "[]");
  EXPECT_EQ(unlisted, (std::set<std::string>{
                          "SELECT id,name FROM fb_pod",
                          "SELECT id FROM fb_odo WHERE flag1=1",
                          "SELECT a.tabnum,a.lname,a.fname,a.sname,a.podr,a.id,b.id,b.descr FROM "
                          "fb_usr a LEFT JOIN fb_key b ON (b.guid=a.id) WHERE a.dop4=? ORDER BY "
                          "a.id,b.id",
                      }));
}

TEST(ImportStore, TwoOwnedUsersWithOneNumberStopInTheGuardedLoad) {
  testing::TestDb db;
  db.Run(kBase + User(101, "T1", "Ivanov", "Ivan", 10) + User(102, "T1", "Petrov", "Petr", 10) +
         Key(1, 101, 1));
  const Tables before = Read(db);
  Outcome out = RunImport(db, R"([{"t":"T1","n":"X Y","k":"","c":"Sales"},
                                  {"t":"T2","n":"New","k":"2","c":"Sales"}])");
  EXPECT_FALSE(out.counters);
  EXPECT_EQ(out.guard_error, "Personnel number \"T1\" occurs twice");
  ExpectTables(Read(db), before);
}

// Stored, the two numbers would be one: two owned users with one personnel
// number, which stops every later session. The reply is refused instead.
TEST(ImportStore, PersonnelNumbersEqualOnceStoredAreAReplyError) {
  testing::TestDb db;
  db.Run(kBase);
  const Tables before = Read(db);
  try {
    RunImport(db, R"([{"t":"T-ó1","n":"A","k":"","c":"Sales"},
                      {"t":"T-ò1","n":"B","k":"","c":"Sales"}])");
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& e) {
    EXPECT_STREQ(e.what(), "JSON format error (field \"t\" twice: T-?1)");
  }
  ExpectTables(Read(db), before);
}

TEST(ImportStore, StoredKeyRowAndHistoryTime) {
  testing::TestDb db;
  db.Run(kBase + User(101, "T1", "Ivanov", "Ivan", 10));
  RunImport(db, R"([{"t":"T1","n":"Ivanov Ivan","k":"1F","c":"Sales"},
                    {"t":"T2","n":"Petrov Petr","k":"2F","c":"Sales"}])");
  const std::string columns =
      "SELECT id,uid,expd,descr,fblock,gdate,tip,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,"
      "cid,dn FROM fb_key ORDER BY id";
  EXPECT_EQ(db.Rows(columns), (Rows{"31||1900-01-01 00:00:00|EX|0|2026-03-10 00:00:00|1||255|-1|"
                                    "0|0|0|0|0|0|1",
                                    "47||1900-01-01 00:00:00|EX|0|2026-03-10 00:00:00|1||255|-1|"
                                    "0|0|0|0|0|0|1"}));
  EXPECT_EQ(db.Rows("SELECT id,att FROM fb_key_h ORDER BY id"),
            (Rows{"31|2026-03-10 12:00:00", "47|2026-03-10 12:00:00"}));
}

TEST(ImportStore, DivisionsAndAccessScheme) {
  testing::TestDb db;
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  db::Transaction qt(db.Connection()), st(db.Connection());
  db::Query query(qt);
  db::Statement statement(st);
  Rows info;
  ImportStore store(query, statement, "EX", clock,
                    [&](const std::string& line, bool) { info.push_back(line); });
  EXPECT_EQ(store.LoadDivisions(), 0);  // no scheme yet
  db.Run(
      "INSERT INTO fb_odo (id,name,flag1) VALUES (5,'A',0);\n"
      "INSERT INTO fb_odo (id,name,flag1) VALUES (9,'B',1);\n"
      "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (3,1,'sales','x','');\n"
      "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (1,1,'Sales','x','');\n");
  EXPECT_EQ(store.LoadDivisions(), 9);
  ASSERT_EQ(store.Divisions().size(), 2u);
  TUser u;
  u.klass = "SALES";
  store.ResolveDivision(u);
  EXPECT_EQ(u.klass, store.Divisions()[0].id);  // the first the database returned
  u.klass = "Склад №1";
  store.ResolveDivision(u);
  EXPECT_EQ(info, Rows{"[ExImportThread][INFO]New division added \"Склад №1\""});
  EXPECT_EQ(db.Rows("SELECT id,parent,name,color,sname FROM fb_pod WHERE parent=1001"),
            Rows{u.klass + "|1001|Склад №1|clWhite|"});
  EXPECT_EQ(store.Divisions().back().name, "Склад №1");
  qt.Commit();
}

// Refusals ----------------------------------------------------------------------
//
// A statement that the database refuses while the connection works costs its
// user (or its division's users) alone: that unit is rolled back and named in
// one error line, the users before and after it are stored, and the next
// session reports the same refusal once more.

// The database refuses to store, change or remove key 666 (hex 29A), as a
// constraint of an installation's own would.
void RefuseKey666(testing::TestDb& db) {
  db.Connection().ExecuteImmediate("CREATE EXCEPTION refused 'refused by the database'");
  db.Connection().ExecuteImmediate(
      "CREATE TRIGGER fb_key_refused FOR fb_key BEFORE INSERT OR UPDATE OR DELETE AS BEGIN "
      "IF ((DELETING AND OLD.id = 666) OR (NOT DELETING AND NEW.id = 666)) THEN "
      "EXCEPTION refused; END");
}

Rows ErrorLines(const Outcome& o) {
  Rows lines;
  for (const std::string& line : o.info)
    if (line.starts_with("[ExImportThread][ERROR]")) lines.push_back(line);
  return lines;
}

const std::string kLong70(70, 'W');    // longer than a name column (60)
const std::string kLong120(120, 'D');  // longer than a division name (100)

struct Refusal {
  const char* name;
  std::string seed;
  std::string reply;
  std::string line;     // the error line up to the database's message
  const char* message;  // part of the database's message
  Counts counts;
  Rows users;  // owned users afterwards: personnel number and surname
  Rows keys;   // keys afterwards: number and holder
  Rows notices;
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

const std::string kThree = User(101, "T1", "Adams", "Ann", 10) +
                           User(102, "T2", "Bond", "Bob", 10) + User(103, "T3", "Cole", "Cid", 10);

const Refusal kRefusals[] = {
    {"AddedUserWithTooLongSurname",
     "",
     R"([{"t":"T1","n":"Adams Ann","k":"1","c":"Sales"},
         {"t":"T2","n":")" +
         kLong70 + R"( Bob","k":"2","c":"Sales"},
         {"t":"T3","n":"Cole Cid","k":"3","c":"Sales"}])",
     "[ExImportThread][ERROR]User #T2 passed over: ",
     "string right truncation",
     {2, 0, 0},
     {"T1|Adams", "T3|Cole"},
     {"1|T1", "3|T3"},
     {"3|1|1", "3|3|1"}},
    {"AddedUserWithRefusedKey",
     "",
     R"([{"t":"T1","n":"Adams Ann","k":"1","c":"Sales"},
         {"t":"T2","n":"Bond Bob","k":"2;29A","c":"Sales"},
         {"t":"T3","n":"Cole Cid","k":"3","c":"Sales"}])",
     "[ExImportThread][ERROR]User #T2 passed over: ",
     "refused by the database",
     {2, 0, 0},
     {"T1|Adams", "T3|Cole"},
     {"1|T1", "3|T3"},  // key 2 went back with its user
     {"3|1|1", "3|3|1"}},
    {"AddedUserInTooLongDivision",
     "",
     R"([{"t":"T1","n":"Adams Ann","k":"1","c":"Sales"},
         {"t":"T2","n":"Bond Bob","k":"2","c":")" +
         kLong120 + R"("},
         {"t":"T3","n":"Cole Cid","k":"3","c":"Sales"},
         {"t":"T4","n":"Dunn Dan","k":"","c":")" +
         kLong120 + R"("}])",
     "[ExImportThread][ERROR]Division \"" + kLong120 + "\" passed over with its users: ",
     "string right truncation",
     {2, 0, 0},
     {"T1|Adams", "T3|Cole"},
     {"1|T1", "3|T3"},
     {"3|1|1", "3|3|1"}},
    {"ChangedUserWithTooLongSurname",
     kThree,
     R"([{"t":"T1","n":"Avery Ann","k":"","c":"Sales"},
         {"t":"T2","n":")" +
         kLong70 + R"( Bob","k":"","c":"Sales"},
         {"t":"T3","n":"Crane Cid","k":"","c":"Sales"}])",
     "[ExImportThread][ERROR]User #T2 passed over: ",
     "string right truncation",
     {0, 0, 2},
     {"T1|Avery", "T2|Bond", "T3|Crane"},
     {},
     {}},
    {"ChangedUserGivenARefusedKey",
     kThree + Key(5, 102, 1) + Tdg(102, 1) + Notice(3, 5, 1),
     R"([{"t":"T1","n":"Avery Ann","k":"","c":"Sales"},
         {"t":"T2","n":"Brown Bob","k":"6;29A","c":"Sales"},
         {"t":"T3","n":"Crane Cid","k":"","c":"Sales"}])",
     "[ExImportThread][ERROR]User #T2 passed over: ",
     "refused by the database",
     {0, 0, 2},
     {"T1|Avery", "T2|Bond", "T3|Crane"},  // T2 neither renamed nor rekeyed
     {"5|T2"},
     {"3|5|1"}},
    {"ChangedUserMovedToTooLongDivision",
     kThree,
     R"([{"t":"T1","n":"Avery Ann","k":"","c":"Sales"},
         {"t":"T2","n":"Brown Bob","k":"","c":")" +
         kLong120 + R"("},
         {"t":"T3","n":"Crane Cid","k":"","c":"Sales"}])",
     "[ExImportThread][ERROR]Division \"" + kLong120 + "\" passed over with its users: ",
     "string right truncation",
     {0, 0, 2},
     {"T1|Avery", "T2|Bond", "T3|Crane"},  // T2 is listed: kept, not removed
     {},
     {}},
    {"RemovedUserHoldingARefusedKey",
     kThree + Key(1, 101, 1) + Key(666, 102, 1) + Tdg(102, 1) + Notice(3, 666, 1) + Key(3, 103, 1) +
         User(109, "T9", "Zorn", "Zoe", 10),
     R"([{"t":"T9","n":"Zorn Zoe","k":"","c":"Sales"}])",
     "[ExImportThread][ERROR]User #T2 passed over: ",
     "refused by the database",
     {0, 2, 0},
     {"T2|Bond", "T9|Zorn"},
     {"666|T2"},
     {"3|1|2", "3|3|2", "3|666|1"}},  // T2's notice stays a storage notice
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, TheOthersAreStoredAndEachSessionReportsItOnce) {
  const Refusal& r = GetParam();
  testing::TestDb db;
  db.Run(kBase + r.seed);
  RefuseKey666(db);
  const auto owned = [&] {
    return db.Rows("SELECT tabnum,lname FROM fb_usr WHERE dop4='EX' ORDER BY 1");
  };
  const auto keys = [&] {
    return db.Rows(
        "SELECT k.id,COALESCE(u.tabnum,'') FROM fb_key k LEFT JOIN fb_usr u ON u.id=k.guid "
        "ORDER BY 1");
  };
  const auto notices = [&] {
    return db.Rows("SELECT type_upd,id_upd,flag_upd FROM fb_upd ORDER BY 2");
  };
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    Outcome out = RunImport(db, r.reply);
    EXPECT_EQ(out.guard_error, "");
    const Rows errors = ErrorLines(out);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with(r.line)) << errors[0];
    EXPECT_NE(errors[0].find(r.message), std::string::npos) << errors[0];
    EXPECT_EQ(CountsOf(out), session == 1 ? r.counts : (Counts{0, 0, 0}));
    EXPECT_EQ(owned(), r.users);
    EXPECT_EQ(keys(), r.keys);
    EXPECT_EQ(notices(), r.notices);
  }
  // Nothing half-stored: every key has its history row and schedule row.
  EXPECT_EQ(db.Rows("SELECT count(*) FROM fb_key k WHERE NOT EXISTS (SELECT 1 FROM fb_key_h h "
                    "WHERE h.id=k.id) OR NOT EXISTS (SELECT 1 FROM fb_tdg t WHERE "
                    "t.userid=k.guid AND t.flag1=k.dn)"),
            Rows{"0"});
}

INSTANTIATE_TEST_SUITE_P(Import, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Every row of every table the import writes, all columns.
Rows Everything(testing::TestDb& db) {
  Rows rows;
  for (const char* table : {"fb_usr", "fb_key", "fb_key_h", "fb_tdg", "fb_tdg_r", "fb_do",
                            "fb_gkey_odo", "fb_upd", "fb_pod"}) {
    for (const std::string& row : db.Rows(std::string("SELECT * FROM ") + table))
      rows.push_back(std::string(table) + ":" + row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Each unit of the import, with the database refusing its last statement:
// the database is exactly as before the unit.
struct LastStatement {
  const char* name;
  std::string seed;
  const char* trigger;  // refuses the unit's last statement
  const char* reply;
};

void PrintTo(const LastStatement& c, std::ostream* os) {
  *os << c.name;
}

const LastStatement kLastStatements[] = {
    // Key 5, then key 6; the last statement is key 6's change notice.
    {"NewUser", "", "fb_upd BEFORE INSERT AS BEGIN IF (NEW.id_upd = 6) THEN EXCEPTION refused; END",
     R"([{"t":"T1","n":"Adams Ann","k":"5;6","c":"Sales"}])"},
    // Renamed, key 7 created, key 6 moved from T2 with T2's clean-up and
    // renumbering, held key 5 deleted with renumbering; the last statement is
    // key 5's removal notice. (T2, who holds the installation's key 6, is a
    // user of another installation, so that T2 has no change of its own.)
    {"ChangedUser",
     User(101, "T1", "Adams", "Ann", 10) + Key(5, 101, 1) + Key(8, 101, 2) + Tdg(101, 1) +
         Tdg(101, 2) + Notice(3, 5, 1) + Notice(3, 8, 1) +
         User(102, "T2", "Bond", "Bob", 10, "OTHER") + Key(6, 102, 1) + Key(9, 102, 2, "OTHER") +
         Tdg(102, 1) + Tdg(102, 2) + Notice(3, 6, 1),
     "fb_upd BEFORE INSERT AS BEGIN IF (NEW.flag_upd = 2) THEN EXCEPTION refused; END",
     R"([{"t":"T1","n":"Avery Ann","k":"8;7;6","c":"Отдел кадров"}])"},
    // The last of its nine statements removes the user's row.
    {"DeletedUser",
     User(101, "T1", "Adams", "Ann", 10) + Key(5, 101, 1) + Tdg(101, 1) + Notice(3, 5, 1) +
         "INSERT INTO fb_tdg_r (userid) VALUES (101);\n"
         "INSERT INTO fb_do (dusr) VALUES (101);\n"
         "INSERT INTO fb_gkey_odo (keyid) VALUES (5);\n" +
         User(102, "T2", "Bond", "Bob", 10),
     "fb_usr BEFORE DELETE AS BEGIN EXCEPTION refused; END",
     R"([{"t":"T2","n":"Bond Bob","k":"","c":"Sales"}])"},
    {"RemovalOfEverythingOwned",
     User(101, "T1", "Adams", "Ann", 10) + Key(5, 101, 1) + Tdg(101, 1) + Notice(3, 5, 1) +
         "INSERT INTO fb_tdg_r (userid) VALUES (101);\n"
         "INSERT INTO fb_do (dusr) VALUES (101);\n"
         "INSERT INTO fb_gkey_odo (keyid) VALUES (5);\n",
     "fb_usr BEFORE DELETE AS BEGIN EXCEPTION refused; END", R"([])"},
    {"NewDivision", "", "fb_pod BEFORE INSERT AS BEGIN EXCEPTION refused; END",
     R"([{"t":"T1","n":"Adams Ann","k":"5","c":"Brand new"}])"},
};

class LastStatementRefused : public ::testing::TestWithParam<LastStatement> {};

TEST_P(LastStatementRefused, LeavesTheDatabaseAsBeforeTheUnit) {
  const LastStatement& c = GetParam();
  testing::TestDb db;
  db.Run(kBase + c.seed);
  db.Connection().ExecuteImmediate("CREATE EXCEPTION refused 'refused by the database'");
  db.Connection().ExecuteImmediate(std::string("CREATE TRIGGER refuse_last FOR ") + c.trigger);
  const Rows before = Everything(db);
  if (std::string(c.name) == "RemovalOfEverythingOwned") {
    // Not a user's unit: the session ends as on any database error.
    EXPECT_THROW(RunImport(db, c.reply), db::Error);
  } else {
    Outcome out = RunImport(db, c.reply);
    const Rows errors = ErrorLines(out);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("refused by the database"), std::string::npos) << errors[0];
  }
  EXPECT_EQ(Everything(db), before);
  // Without the refusal the same unit goes through.
  db.Connection().ExecuteImmediate("DROP TRIGGER refuse_last");
  EXPECT_NO_THROW(RunImport(db, c.reply));
  EXPECT_NE(Everything(db), before);
}

INSTANTIATE_TEST_SUITE_P(Import, LastStatementRefused, ::testing::ValuesIn(kLastStatements),
                         [](const auto& info) { return std::string(info.param.name); });

// The removals of all of a user's owned keys delete the keys' rows of the
// history tables key by key. The statements they replace, each on all the
// keys at once, are kept here as the reference: both forms must leave every
// table with the same rows, on a history that mixes the installation's keys
// with those of others, of nobody, and numbers no key has any more.
const char* const kByAllKeys[] = {
    "DELETE FROM fb_upd WHERE id_upd IN (SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4)",
    "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM fb_key "
    "WHERE guid=:uid AND descr=:dop4",
    "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4)",
    "DELETE FROM fb_gkey_odo WHERE keyid IN (SELECT id FROM fb_key WHERE guid=:uid AND "
    "descr=:dop4)",
    "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4"};

void RunByAllKeys(db::Statement& s, const char* sql, int64_t user) {
  s.SetSql(sql);
  if (std::string_view(sql).find(":uid") != std::string_view::npos) s.SetParam("uid", user);
  if (std::string_view(sql).find(":dop4") != std::string_view::npos) s.SetParam("dop4", "EX");
  if (std::string_view(sql).find(":id") != std::string_view::npos) s.SetParam("id", user);
  s.Execute();
}

// The removal of a user, and of all its keys, as the rules' statements do it.
void DeleteUserByAllKeys(db::Statement& s, int64_t user) {
  for (const char* sql :
       {"DELETE FROM fb_tdg WHERE userid=:id", "DELETE FROM fb_tdg_r WHERE userid=:id",
        "DELETE FROM fb_do WHERE dusr=:id"})
    RunByAllKeys(s, sql, user);
  for (const char* sql : kByAllKeys) RunByAllKeys(s, sql, user);
  RunByAllKeys(s, "DELETE FROM fb_usr WHERE id=:uid", user);
}

void DeleteAllKeysByAllKeys(db::Statement& s, int64_t user) {
  RunByAllKeys(s, "DELETE FROM fb_tdg WHERE userid=:id", user);
  for (const char* sql :
       {kByAllKeys[2], kByAllKeys[3], kByAllKeys[0], kByAllKeys[1], kByAllKeys[4]})
    RunByAllKeys(s, sql, user);
}

// Every row of the tables, the time of a notice written now as "now".
Rows AllRows(db::Connection& c) {
  Rows rows;
  for (const std::string sql :
       {"SELECT 'usr', id, tabnum, dop4 FROM fb_usr",
        "SELECT 'key', id, guid, dn, descr FROM fb_key",
        "SELECT 'key_h', id, att, usr, usr_fn FROM fb_key_h",
        "SELECT 'tdg', userid, flag1 FROM fb_tdg", "SELECT 'tdg_r', userid FROM fb_tdg_r",
        "SELECT 'do', dusr FROM fb_do", "SELECT 'gkey', keyid FROM fb_gkey_odo",
        "SELECT 'upd', type_upd, id_upd, flag_upd, IIF(time_upd > '2026-01-01', 'now', time_upd) "
        "FROM fb_upd"}) {
    for (std::string& row : db::testing::Rows(c, sql)) rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(KeyRemovals, DeleteTheRowsTheStatementsOnAllKeysDeleted) {
  // T1 (101) holds the owned keys 5 and 6, a key of another installation (7)
  // and one without a mark (8); T2 (102) holds owned key 9; the other
  // installation's T9 (201) holds owned key 10 and its own 11; owned key 12
  // has no holder. The history, door and notice rows name these keys, a
  // number without a key (13) and none at all; notices of several types.
  std::string seed =
      User(101, "T1", "Adams", "Ann", 10) + User(102, "T2", "Bond", "Bob", 10) +
      User(103, "T3", "Cole", "Cid", 10) + User(201, "T9", "Other", "Olga", 10, "OTHER") +
      Key(5, 101, 1) + Key(6, 101, 2) + Key(7, 101, 3, "OTHER") + Key(8, 101, 4, nullptr) +
      Key(9, 102, 1) + Key(10, 201, 1) + Key(11, 201, 2, "OTHER") + Key(12, 0, 0) + Tdg(101, 1) +
      Tdg(101, 2) + Tdg(101, 3) + Tdg(102, 1) + Tdg(201, 1) +
      "INSERT INTO fb_tdg_r (userid) VALUES (101);\n"
      "INSERT INTO fb_do (dusr) VALUES (101);\n"
      "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (13,'2024-01-01',101,'x');\n"
      "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (NULL,'2024-01-01',101,'y');\n";
  for (int k : {5, 6, 7, 8, 9, 10, 11, 12, 13}) {
    seed += "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (" + std::to_string(k) +
            ",'2024-06-01',0,'earlier');\n";
    seed += "INSERT INTO fb_gkey_odo (keyid) VALUES (" + std::to_string(k) + ");\n";
    for (int type : {1, 3}) seed += Notice(type, k, type == 3 ? 1 : 2);
  }
  seed +=
      "INSERT INTO fb_gkey_odo (keyid) VALUES (NULL);\n"
      "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,NULL,1,'2025-01-01');\n";

  struct Case {
    const char* name;
    bool whole_user;  // DeleteUser, else DeleteAllKeys
    int64_t user;
  } cases[] = {{"user with owned and other keys", true, 101},
               {"keys of a user with owned and other keys", false, 101},
               {"user with one owned key", true, 102},
               {"user without keys", true, 103},
               {"keys of a user without keys", false, 103}};
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempFolder reference_folder("key-removals-reference-" + std::to_string(n));
    db::testing::TempFolder by_key_folder("key-removals-by-key-" + std::to_string(n++));
    db::testing::CreateTestDatabase(reference_folder.Path());
    db::testing::CreateTestDatabase(by_key_folder.Path());
    db::Connection reference(db::testing::EmbeddedSettings(reference_folder.Path() + "/cbase.fdb"));
    db::Connection by_key(db::testing::EmbeddedSettings(by_key_folder.Path() + "/cbase.fdb"));
    reference.Open();
    by_key.Open();
    db::RunScript(reference, kBase + seed);
    db::RunScript(by_key, kBase + seed);
    const Rows before = AllRows(by_key);

    {
      db::Transaction t(reference);
      db::Statement s(t);
      c.whole_user ? DeleteUserByAllKeys(s, c.user) : DeleteAllKeysByAllKeys(s, c.user);
    }
    {
      db::Transaction t(by_key);
      db::Statement s(t);
      SqlActions actions(s, "EX", clock);
      EXPECT_EQ(actions.RunUnit([&] {
        c.whole_user ? actions.DeleteUser(c.user) : actions.DeleteAllKeys(c.user);
      }),
                std::nullopt);
    }
    const Rows after = AllRows(by_key);
    EXPECT_EQ(after, AllRows(reference));
    if (c.user != 103) {
      EXPECT_NE(after, before);
    }
  }
}

// The connection lost in the middle of a session: the unit under way goes,
// those committed before stay, and the session ends with the database's
// error (the worker's statement failure).
TEST(ImportStoreThroughServer, LostConnectionEndsTheSession) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  testing::TestDb db;
  db.Run(kBase);
  db.Connection().Close();  // the server opens the file from now on
  testing::TcpForwarder forwarder;
  db::Connection link(db::testing::ServerSettings(db.MainFile(), forwarder.Port()));
  link.Open();
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  db::Transaction qt(link), st(link);
  db::Query query(qt);
  db::Statement statement(st);
  ImportStore store(query, statement, "EX", clock, [&](const std::string& line, bool) {
    if (line.find("add new JSON-user to DB #T2 ") != std::string::npos) forwarder.Stop();
  });
  const int64_t scheme = store.LoadDivisions();
  nlohmann::json reply = nlohmann::json::parse(R"([
      {"t":"T1","n":"Adams Ann","k":"1","c":"Sales"},
      {"t":"T2","n":"Bond Bob","k":"2","c":"Sales"},
      {"t":"T3","n":"Cole Cid","k":"3","c":"Sales"}])");
  UserTable json_users, db_users;
  EXPECT_THROW(store.ImportUsers(ReplyElements(reply), json_users, db_users, scheme,
                                 [](const std::function<void()>& stretch) {
                                   stretch();
                                   return true;
                                 }),
               db::Error);
  link.Close();
  db::Connection check(db::testing::ServerSettings(db.MainFile()));
  check.Open();
  db::Transaction t(check);
  db::Query q(t);
  q.SetSql("SELECT u.tabnum,k.id FROM fb_usr u LEFT JOIN fb_key k ON k.guid=u.id ORDER BY 1");
  q.Open();
  Rows rows;
  while (q.Next()) rows.push_back(q.AsText(0) + "|" + q.AsText(1));
  EXPECT_EQ(rows, Rows{"T1|1"});
}

}  // namespace
}  // namespace orlen
