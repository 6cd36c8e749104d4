/*
 * Checks the import decisions on tables built in memory, with no database or file involved. Many
 * tests run a table of cases through one function and print the case on failure, so a new rule is
 * usually one more row. Expected RemovalCount values are positional: users, owned users, keys,
 * owned keys. UserTable is covered here too, because the comparisons rely on its order and its
 * exact lookup.
 */
#include "service/import/decisions.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

// Each row is looked up in the same list. "Sales" and "sales" share one upper-cased form, so every
// spelling must give id 1, the entry added first; the double blank in entry 4 shows that spacing
// is not folded.
TEST(ImportFindDivision, IgnoresLetterCaseOnly) {
  DivisionList list;
  list.Add({"1", "Sales"});
  list.Add({"2", "sales"});
  list.Add({"3", "Отдел кадров"});
  list.Add({"4", "Two  blanks"});
  list.Add({"5", "Ёлка"});
  list.Add({"6", "Straße"});
  struct Case {
    const char* name;
    const char* want;  // nullptr: no division
  } cases[] = {
      {"SALES", "1"},  // the first of the two that differ only in case
      {"sales", "1"},          {"Sales", "1"},
      {"ОТДЕЛ КАДРОВ", "3"},                                // Cyrillic
      {"отдел кадров", "3"},   {"Отдел  кадров", nullptr},  // blanks count
      {"Two blanks", nullptr}, {"TWO  BLANKS", "4"},
      {"ёлка", "5"},           {"ЁЛКА", "5"},
      {"STRASSE", nullptr},  // no other normalisation
      {" Sales", nullptr},     {"", nullptr},
  };
  for (const auto& c : cases) {
    const TDivision* d = list.Find(c.name);
    // The null test comes before d->id is read. In the other branch the message reads d->id only
    // when the assertion fails, and d is then not null.
    if (c.want)
      EXPECT_TRUE(d && d->id == c.want) << c.name;
    else
      EXPECT_EQ(d, nullptr) << c.name << " matched " << d->id;
  }
  // "Sales" was found above, so a miss now shows that Clear emptied the list and its upper-cased
  // names.
  list.Clear();
  EXPECT_EQ(list.Find("Sales"), nullptr);
}

// Builds a user from its data fields. The personnel number is not among them, as it is the key
// given to UserTable::Add, and `exists` keeps its default. Reply users are given id 0 in these
// tests.
TUser User(int64_t id, const char* l, const char* f, const char* p, const char* klass,
           const char* keys) {
  TUser u;
  u.id = id;
  u.lname = l;
  u.fname = f;
  u.pname = p;
  u.klass = klass;
  u.keys = keys;
  return u;
}

// The owned users T1 to T6 cover one outcome each: equal but for case, other keys, missing, other
// surname, personnel number in another case, other division. T7 is only in the reply.
TEST(ImportCompareUsers, SplitsIntoDeletionsChangesAndNew) {
  UserTable db, reply;
  db.Add("T1", User(11, "Ivanov", "Ivan", "", "7", ""));      // same, other case
  db.Add("T2", User(12, "Petrov", "Petr", "P", "7", "5;"));   // keys differ
  db.Add("T3", User(13, "Sidorov", "Sid", "", "7", ""));      // not in the reply
  db.Add("T4", User(14, "Кузнецов", "Иван", "", "7", "1;"));  // surname differs
  db.Add("t5", User(15, "A", "B", "", "7", ""));              // reply has "T5"
  db.Add("T6", User(16, "A", "B", "", "7", ""));              // division differs
  reply.Add("T1", User(0, "IVANOV", "ivan", "", "7", ""));
  reply.Add("T2", User(0, "Petrov", "Petr", "P", "7", "5;6;"));
  reply.Add("T4", User(0, "Кузнецова", "Иван", "", "7", "1;"));
  reply.Add("T5", User(0, "A", "B", "", "7", ""));
  reply.Add("T6", User(0, "A", "B", "", "8", ""));
  reply.Add("T7", User(0, "New", "User", "", "7", "9;"));
  std::vector<std::string> lines;
  Comparison c = CompareUsers(db, reply, [&](const std::string& l) { lines.push_back(l); });
  // Deletions carry database ids, changes carry personnel numbers: 13 is T3 and 15 is "t5".
  EXPECT_EQ(c.deletions, (std::vector<int64_t>{13, 15}));
  EXPECT_EQ(c.changes, (std::vector<std::string>{"T2", "T4", "T6"}));
  EXPECT_TRUE(reply.Find("T1")->exists);
  EXPECT_TRUE(reply.Find("T2")->exists);
  // "T5" stays unmarked because only "t5" was looked up, so it looks as new as T7 does.
  EXPECT_FALSE(reply.Find("T5")->exists);
  EXPECT_FALSE(reply.Find("T7")->exists);
  // Two lines for each of the six owned users: one before the lookup, one with its result.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "[ExImportThread][DEBUG]looking for a DB-user #T1 $11 in the JSON");
  EXPECT_EQ(lines[1], "[ExImportThread][DEBUG]DB-user #T1 found in the JSON");
  // T3 is the third user, so its pair starts at index 4.
  EXPECT_EQ(lines[4], "[ExImportThread][DEBUG]looking for a DB-user #T3 $13 in the JSON");
  EXPECT_EQ(lines[5], "[ExImportThread][DEBUG]DB-user #T3 not found in the JSON");
}

TEST(ImportBasicDataDiffers, NameAndDivisionIgnoringCaseNotKeys) {
  TUser d = User(1, "Ёжиков", "Пётр", "Ильич", "100", "1;");
  // The key lists differ as well, "1;" against "2;", and must not count here; CompareUsers
  // compares them separately.
  EXPECT_FALSE(BasicDataDiffers(d, User(0, "ЁЖИКОВ", "пётр", "ильич", "100", "2;")));
  // Ё and Е are different letters, not two cases of one, so this surname differs. The next line
  // checks the same for ё in the first name.
  EXPECT_TRUE(BasicDataDiffers(d, User(0, "Ежиков", "Пётр", "Ильич", "100", "1;")));
  EXPECT_TRUE(BasicDataDiffers(d, User(0, "Ёжиков", "Петр", "Ильич", "100", "1;")));
  EXPECT_TRUE(BasicDataDiffers(d, User(0, "Ёжиков", "Пётр", "", "100", "1;")));
  EXPECT_TRUE(BasicDataDiffers(d, User(0, "Ёжиков", "Пётр", "Ильич", "101", "1;")));
}

// The rows stand on both edges of the signed 32-bit range: 2147483647 is kept and 2147483648 gives
// 0. Negative numbers come back as they are, since dropping values below 1 is left to the callers.
// Blanks, a plus sign and hex digits make the whole piece 0.
TEST(ImportKeyNumber31, OnlySigned32BitDecimals) {
  struct Case {
    const char* piece;
    int32_t want;
  } cases[] = {
      {"31", 31},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-246", -246},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"", 0},
      {"0", 0},
      {"1F", 0},
      {" 5", 0},
      {"5 ", 0},
      {"+5", 0},
      {"10597059", 10597059},
      {"9223372036854775807", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyNumber31(c.piece), c.want) << c.piece;
}

TEST(ImportSplitKeyList, AtEverySemicolon) {
  EXPECT_EQ(SplitKeyList("1;2;"), (std::vector<std::string>{"1", "2", ""}));
  // A loop over the pieces of an empty list thus runs once, with an empty piece that the caller
  // has to pass over.
  EXPECT_EQ(SplitKeyList(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitKeyList("0;;0"), (std::vector<std::string>{"0", "", "0"}));
}

// "15;5;" and "5;55;" guard against matching part of a number. In "5;5;" the text ";5;5;" becomes
// ";5;" after the first replacement, and the search resumes behind its leading separator, so the
// second 5 stays.
TEST(ImportRemoveFromKeyList, Table) {
  struct Case {
    const char* list;
    const char* k;
    const char* want;
  } cases[] = {
      {"1;2;3;", "2", "1;3;"}, {"1;2;3;", "1", "2;3;"}, {"1;2;3;", "3", "1;2;"},
      {"5;", "5", ""},         {"1;2;", "4", "1;2;"},   {"", "5", ""},
      {"15;5;", "5", "15;"},   {"5;55;", "5", "55;"},   {"5;5;", "5", "5;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveFromKeyList(c.list, c.k), c.want) << c.list << " - " << c.k;
}

// The arguments are the freed number, then the highest. With 3 and 3 the last key itself went, so
// there is no gap to fill; -1 on either side means the number is not known.
TEST(ImportNeedsRenumbering, OnlyWhenTheFreedNumberIsBelowTheHighest) {
  EXPECT_TRUE(NeedsRenumbering(1, 3));
  EXPECT_FALSE(NeedsRenumbering(3, 3));
  EXPECT_FALSE(NeedsRenumbering(-1, 3));
  EXPECT_FALSE(NeedsRenumbering(1, -1));
  EXPECT_FALSE(NeedsRenumbering(2, 1));
}

TEST(ImportUserTable, KeepsOrderAndRefusesDuplicates) {
  UserTable t;
  t.Add("b", User(2, "", "", "", "", ""));
  TUser& a = t.Add("a", User(1, "", "", "", "", ""));
  // Enough additions to make the table grow, so that the address taken above is put to the test.
  for (int i = 0; i < 1000; ++i) t.Add("k" + std::to_string(i), TUser{});
  EXPECT_EQ(&a, t.Find("a"));  // references survive growth
  // "b" was added first and stays first: the order is that of adding, not of sorting.
  EXPECT_EQ(t.begin()->first, "b");
  EXPECT_EQ(t.Find("A"), nullptr);
  EXPECT_THROW(t.Add("a", TUser{}), std::runtime_error);
  // Two users plus the thousand; the refused duplicate added nothing.
  EXPECT_EQ(t.size(), 1002u);
  t.Clear();
  EXPECT_TRUE(t.empty());
}

// In the three-user case key 31 is reported before 5, because its second listing comes at T2 and
// that of 5 only at T3. T3 goes from "5;6;31;" to "6;31;" and then to "6;", keeping its trailing
// separator.
TEST(ImportSharedKeys, TheFirstUserListingAKeyKeepsIt) {
  using Lists = std::vector<std::pair<std::string, std::string>>;  // personnel number, keys
  struct Case {
    const char* name;
    Lists before;
    Lists after;
    std::vector<std::string> shared;  // "key holder passed-over..."
  } cases[] = {
      {"one key for two users",
       {{"T1", "31;"}, {"T2", "31;47;"}},
       {{"T1", "31;"}, {"T2", "47;"}},
       {"31 T1 T2"}},
      {"two keys, three users",
       {{"T1", "5;31;"}, {"T2", "31;"}, {"T3", "5;6;31;"}},
       {{"T1", "5;31;"}, {"T2", ""}, {"T3", "6;"}},
       {"31 T1 T2 T3", "5 T1 T3"}},
      {"nothing shared", {{"T1", "1;2;"}, {"T2", "3;"}}, {{"T1", "1;2;"}, {"T2", "3;"}}, {}},
      // Keys the import never stores give nobody a key.
      {"keys that are never stored",
       {{"T1", "-246;31;2147483648;"}, {"T2", "-246;2147483648;"}},
       {{"T1", "-246;31;2147483648;"}, {"T2", "-246;2147483648;"}},
       {}},
      {"key texts without a key",
       {{"T1", "0;;0"}, {"T2", "0;;0"}},
       {{"T1", "0;;0"}, {"T2", "0;;0"}},
       {}},
  };
  for (const Case& c : cases) {
    UserTable users;
    for (const auto& [tabnum, keys] : c.before)
      users.Add(tabnum, User(0, "L", "F", "", "7", keys.c_str()));
    std::vector<std::string> shared;
    for (const SharedKey& k : GiveEachKeyOneHolder(users)) {
      std::string text = std::to_string(k.key) + " " + k.holder;
      for (const std::string& other : k.passed_over) text += " " + other;
      shared.push_back(text);
    }
    EXPECT_EQ(shared, c.shared) << c.name;
    // Read only after the call above, which rewrites the key lists in place.
    Lists after;
    for (const auto& [tabnum, user] : users) after.emplace_back(tabnum, user.keys);
    EXPECT_EQ(after, c.after) << c.name;
    // Given one holder each, the keys stay where they are.
    EXPECT_TRUE(GiveEachKeyOneHolder(users).empty()) << c.name;
  }
}

}  // namespace
}  // namespace orlen

namespace orlen {
namespace {

// Share and count must both be exceeded, by users or by keys. The rows therefore sit right at the
// edges: 21 of 200 is held, while 21 of 210 is exactly 10 % and passes.
TEST(ImportRemovalBrake, HoldsOverShareAndCountOnly) {
  const RemovalBrake brake;  // more than 10 % and more than 20
  struct Case {
    RemovalCount count;
    bool held;
  } cases[] = {
      {{21, 200, 0, 0}, true},    // 10.5 % and 21
      {{20, 200, 0, 0}, false},   // 10 % and 20: not more than either
      {{21, 210, 0, 0}, false},   // exactly 10 %
      {{20, 20, 0, 0}, false},    // all, but only 20
      {{21, 21, 0, 0}, true},     // all of 21
      {{50, 1000, 0, 0}, false},  // 5 %
      {{0, 60, 21, 200}, true},   // keys alone
      {{0, 60, 20, 60}, false},   // a third of the keys, but 20
      {{0, 0, 0, 0}, false},      // nothing owned
      {{40, 60, 40, 60}, true},   // a list naming 20 of 60
      {{0, 60, 60, 60}, true},    // all named, none with a key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldRemovals(brake, c.count, std::nullopt), c.held)
        << c.count.users << "/" << c.count.owned_users << " " << c.count.keys << "/"
        << c.count.owned_keys;
    EXPECT_FALSE(HoldRemovals({.percent = 0}, c.count, std::nullopt));  // off
  }
  // With count 0 the share alone decides: 1 of 1 gives 100 > 50, while 1 of 2 gives 100 > 100 and
  // passes.
  EXPECT_TRUE(HoldRemovals({.percent = 50, .count = 0}, {1, 1, 0, 0}, std::nullopt));
  EXPECT_FALSE(HoldRemovals({.percent = 50, .count = 0}, {1, 2, 0, 0}, std::nullopt));
}

TEST(ImportRemovalBrake, AllowanceIsACeiling) {
  const RemovalBrake brake;
  // Over the limit in users (4000 > 600) and in keys (4500 > 700), so the allowance alone decides
  // each row.
  const RemovalCount count{40, 60, 45, 70};
  struct Case {
    RemovalAllowance allowance;
    bool held;
  } cases[] = {
      {{40, 45}, false},  // as shown
      {{50, 50}, false},  // a list grown better since
      {{39, 45}, true},   // grown worse in users
      {{40, 44}, true},   // or in keys
      {{0, 0}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HoldRemovals(brake, count, c.allowance), c.held)
        << c.allowance.users << " " << c.allowance.keys;
}

TEST(ImportRemovalBrake, AllowanceFileText) {
  EXPECT_EQ(AllowanceText({40, 45}), "users=40 keys=45\r\n");
  const auto a = ParseAllowance("users=40 keys=45\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->users, 40);
  EXPECT_EQ(a->keys, 45);
  // The texts fail for a missing name, a value that is no number, or a negative one.
  for (const char* bad : {"", "users=40", "users=x keys=1", "users=-1 keys=1", "keys=1"})
    EXPECT_FALSE(ParseAllowance(bad)) << bad;
}

TEST(ImportRemovalBrake, CountsRemovalsNotMoves) {
  // Names stay empty, because CountRemovals reads nothing of a user but the key list.
  auto user = [](const char* keys) {
    TUser u;
    u.keys = keys;
    return u;
  };
  struct Case {
    const char* name;
    // Some reply lists lack the trailing ";" of the database's. Counting goes by key number, so
    // "1;2" against "1;2;" removes nothing.
    std::vector<std::pair<const char*, const char*>> db, reply;
    RemovalCount want;
  } cases[] = {
      {"nothing changes", {{"A", "1;2;"}, {"B", "3;"}}, {{"A", "1;2"}, {"B", "3"}}, {0, 2, 0, 3}},
      {"a user and its keys go", {{"A", "1;2;"}, {"B", "3;"}}, {{"B", "3"}}, {1, 2, 2, 3}},
      {"a key goes", {{"A", "1;2;"}}, {{"A", "2"}}, {0, 1, 1, 2}},
      {"a key moves between users",
       {{"A", "1;"}, {"B", ""}},
       {{"A", ""}, {"B", "1"}},
       {0, 2, 0, 1}},
      {"a user goes, its key moves to a new one", {{"A", "1;2;"}}, {{"N", "2"}}, {1, 1, 1, 2}},
      {"empty list removes everything", {{"A", "1;"}, {"B", "2;3;"}}, {}, {2, 2, 3, 3}},
      {"empty key lists", {{"A", "1;"}, {"B", "2;"}}, {{"A", ""}, {"B", ""}}, {0, 2, 2, 2}},
      // A key above 31 bits goes with its user only.
      {"key the import never removes", {{"A", "4294967295;"}}, {{"A", ""}}, {0, 1, 0, 1}},
      {"key above 31 bits with its user", {{"A", "4294967295;"}}, {{"B", ""}}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    UserTable db, reply;
    for (const auto& [t, k] : c.db) db.Add(t, user(k));
    for (const auto& [t, k] : c.reply) reply.Add(t, user(k));
    std::vector<Removal> list;
    EXPECT_EQ(CountRemovals(db, reply, &list), c.want) << c.name;
    // The list has one entry for each user and one for each key that goes, so its length must
    // equal the two counts together.
    EXPECT_EQ(list.size(), static_cast<size_t>(c.want.users + c.want.keys)) << c.name;
  }
}

TEST(ImportRemovalBrake, HeldLineSaysHowManyOfHowManyAndTheLimit) {
  // The empty braces give the default brake, which is where the 10 % and the 20 in the text come
  // from.
  EXPECT_EQ(RemovalsHeldLine({}, {40, 60, 40, 60}),
            "[ExImportThread][ERROR]Removals held back: the list would remove 40 of 60 users and "
            "40 of 60 keys (limit more than 10 % and more than 20); orlenbridge_svc "
            "-allow-removals lets them through once");
}

}  // namespace
}  // namespace orlen
