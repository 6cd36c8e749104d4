#include "service/import/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/local_time.h"

namespace orlen {
namespace {

using nlohmann::json;

// The import's logic links no worker: its clocks, the machine's and a test's,
// stand in here.
class MachineClock final : public Clock {
 public:
  DateTime Now() override {
    const DateTime l = LocalNow();
    return {l.year, l.month, l.day, l.hour, l.minute, l.second, l.millisecond};
  }
  void Sleep(int) override {}
};

// Stands still but while it sleeps (a minute at most).
class StillClock final : public Clock {
 public:
  explicit StillClock(DateTime at) : at_(at) {}
  DateTime Now() override { return at_; }
  void Sleep(int milliseconds) override {
    const int ms = at_.millisecond + milliseconds;
    at_.millisecond = ms % 1000;
    const int s = at_.second + ms / 1000;
    at_.second = s % 60;
    at_.minute += s / 60;
  }

 private:
  DateTime at_;
};

// Whole numbers keep their digits up to 18446744073709551615 (2^64-1), which no signed 64-bit type
// holds. Trimming also takes tabs and control characters off the ends, but inside "n" only runs of
// blanks shrink, so "A\t\tB" keeps both tabs.
TEST(ImportReadElement, TreatsEachMember) {
  struct Case {
    const char* element;
    Element want;
  } cases[] = {
      {R"({"t":"T1001","n":"Petrov  Petr Petrovich","k":"00A1B2C3;1F","c":"Workshop 2"})",
       {"T1001", "Petrov Petr Petrovich", "00A1B2C3;1F", "Workshop 2"}},
      {R"({"t":42,"n":"  Ivanov   Ivan  ","k":null,"c":" Sales\t"})",
       {"42", "Ivanov Ivan", "", "Sales"}},
      {R"({"t":-7,"n":"A","k":"","c":"X","extra":1})", {"-7", "A", "", "X"}},
      {R"({"t":18446744073709551615,"n":"A","k":"1","c":"X"})",
       {"18446744073709551615", "A", "1", "X"}},
      {R"({"t":" \u0001T\u0002 ","n":"\tA\t\tB\t","k":" 1F ","c":"  Двор  "})",
       {"T", "A\t\tB", "1F", "Двор"}},
      {R"({"t":null,"n":null,"k":null,"c":null})", {"", "", "", ""}},
      {R"({"t":"T","n":"A","k":"1","c":"Отдел  кадров"})", {"T", "A", "1", "Отдел  кадров"}},
      // What Windows-1251 cannot hold, one "?" a character, as the database
      // stores it; "k" is read as key codes, not stored.
      {R"({"t":"T-ó1","n":"Wójcik Łukasz 😀","k":"1;ó","c":"Dział Łódź №2"})",
       {"T-?1", "W?jcik ?ukasz ?", "1;ó", "Dzia? ??d? №2"}},
  };
  for (const auto& c : cases) {
    Element e = ReadElement(json::parse(c.element));
    EXPECT_EQ(e.t, c.want.t) << c.element;
    EXPECT_EQ(e.n, c.want.n) << c.element;
    EXPECT_EQ(e.k, c.want.k) << c.element;
    EXPECT_EQ(e.c, c.want.c) << c.element;
  }
}

// Member names are case-sensitive, so "T" does not stand in for "t". A value that is no object is
// reported under "t".
TEST(ImportReadElement, MissingMemberIsReplyError) {
  struct Case {
    const char* element;
    const char* message;
  } cases[] = {
      {R"({"n":"A","k":"","c":"X"})", R"(JSON format error (field "t"))"},
      {R"({"t":"1","k":"","c":"X"})", R"(JSON format error (field "n"))"},
      {R"({"t":"1","n":"A","c":"X"})", R"(JSON format error (field "k"))"},
      {R"({"t":"1","n":"A","k":""})", R"(JSON format error (field "c"))"},
      {R"({"T":"1","n":"A","k":"","c":"X"})", R"(JSON format error (field "t"))"},
      {R"("T1001")", R"(JSON format error (field "t"))"},
      {R"([1,2,3,4])", R"(JSON format error (field "t"))"},
  };
  for (const auto& c : cases) {
    try {
      ReadElement(json::parse(c.element));
      ADD_FAILURE() << "no error for " << c.element;
    } catch (const ReplyError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.element;
    }
  }
}

TEST(ImportReadElement, UsableNeedsNumberNameAndDivision) {
  EXPECT_TRUE(Usable({"T", "N", "", "C"}));
  EXPECT_FALSE(Usable({"", "N", "1", "C"}));
  EXPECT_FALSE(Usable({"T", "", "1", "C"}));
  EXPECT_FALSE(Usable({"T", "N", "1", ""}));  // "c" null reads as ""
}

TEST(ImportReplyElements, ListObjectOrNothing) {
  EXPECT_EQ(ReplyElements(json::parse(R"([{"a":1},{"b":2}])")).size(), 2u);
  // The returned pointers refer into the parsed value, so d has to outlive them. nlohmann::json
  // sorts an object's members by name, which puts "z" at index 2.
  json d = json::parse(R"({"x":{"t":"1"},"y":{"t":"2"},"z":3})");
  auto members = ReplyElements(d);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(*members[2], json(3));
  for (const char* scalar : {"null", "5", "\"text\"", "true", "[]", "{}"})
    EXPECT_TRUE(ReplyElements(json::parse(scalar)).empty()) << scalar;
}

// Codes are hexadecimal in 64 bits, so sixteen F read as -1 and 8000000000000000 is the lowest
// value and sorts first. A character that is no digit counts as -1 in its place: " 0A" is -1*256 +
// 0*16 + 10 = -246. Duplicates are found by value, so "1f" and "1F" give one 31.
TEST(ImportMakeKeyList, Rules) {
  struct Case {
    const char* k;
    const char* want;
  } cases[] = {
      {"00A1B2C3;1F", "31;10597059;"},
      {"1f;0A;1F", "10;31;"},
      {"0;;0", "0;;0"},  // nothing usable: the text itself
      {";", ";"},
      {"1F; 0A", "-246;31;"},  // the blank counts as digit -1
      {"", ""},
      {"FF;", "255;"},
      {"0;5", "5;"},
      {"FFFFFFFFFFFFFFFF", "-1;"},
      {"8000000000000000;1", "-9223372036854775808;1;"},
      {"7FFFFFFFFFFFFFFF;80000000", "2147483648;9223372036854775807;"},
      {"00000000000000FF77", "255;"},  // only the first 16 characters count
      {"00000000000000ff;FF", "255;"},
      {"G", "-1;"},
      {"A;B;A;B", "10;11;"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeKeyList(c.k), c.want) << c.k;
}

// Words are split at blanks only, so a tab stays inside its word, and what follows the third word
// is dropped.
TEST(ImportUserFromElement, SplitsNameAndKeepsDivisionName) {
  struct Case {
    const char* n;
    const char* lname;
    const char* fname;
    const char* pname;
  } cases[] = {
      {"Ivanov Ivan Ivanovich Jr", "Ivanov", "Ivan", "Ivanovich"},
      {"Petrov Petr", "Petrov", "Petr", ""},
      {"Sidorov", "Sidorov", "", ""},
      {"Иванов Иван Иванович", "Иванов", "Иван", "Иванович"},
      {"A\tB C", "A\tB", "C", ""},
  };
  for (const auto& c : cases) {
    TUser u = UserFromElement({"T", c.n, "1F", "Sales"});
    EXPECT_EQ(u.lname, c.lname) << c.n;
    EXPECT_EQ(u.fname, c.fname) << c.n;
    EXPECT_EQ(u.pname, c.pname) << c.n;
    EXPECT_EQ(u.klass, "Sales");
    EXPECT_EQ(u.keys, "31;");
    EXPECT_FALSE(u.exists);
    EXPECT_EQ(u.id, 0);
  }
  // Blanks before, between and after the words, as the reply may send them.
  Element e = ReadElement(
      json::parse(R"({"t":"1","n":"  Ivanov   Ivan    Ivanovich  Jr ","k":"","c":"X"})"));
  TUser u = UserFromElement(e);
  EXPECT_EQ(u.lname + "|" + u.fname + "|" + u.pname, "Ivanov|Ivan|Ivanovich");
}

// Years count from 1970, but month and day go in without subtracting one, so 1 January 1970
// already gives 31 days plus one. The first case is 54*31536000000 + 3*2678400000 + 5*86400000 +
// 22028009, the last term being 06:07:08.009.
TEST(ImportRecordId, Formula) {
  EXPECT_EQ(RecordIdFormula(2024, 3, 5, 6, 7, 8, 9), 1711433228009);
  EXPECT_EQ(RecordIdFormula(1970, 1, 1, 0, 0, 0, 0), 2678400000 + 86400000);
  EXPECT_EQ(RecordIdFormula(2026, 12, 31, 23, 59, 59, 999),
            56 * 31536000000 + 12 * 2678400000LL + 31 * 86400000LL + 86399999);
}

TEST(ImportRecordId, FollowsTheClockAndNeverRepeats) {
  auto formula_now = [] {
    const DateTime l = LocalNow();
    return RecordIdFormula(l.year, l.month, l.day, l.hour, l.minute, l.second, 0);
  };
  int64_t before = formula_now();
  // Many calls within one millisecond, from two threads at once.
  MachineClock machine;
  std::vector<int64_t> a, b;
  std::thread other([&] {
    for (int i = 0; i < 5000; ++i) b.push_back(std::stoll(MakeRecordId(machine)));
  });
  for (int i = 0; i < 5000; ++i) a.push_back(std::stoll(MakeRecordId(machine)));
  other.join();
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_TRUE(std::adjacent_find(a.begin(), a.end()) == a.end());
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  std::vector<int64_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  EXPECT_GE(all.front(), before);
  // Not far ahead of the clock: at most one number per call was added.
  EXPECT_LE(all.back(), formula_now() + 1000 + 10000);
}

// The import's clock, not the system's: a test's clock names the numbers.
TEST(ImportRecordId, ComesFromTheGivenClock) {
  StillClock clock({2040, 1, 2, 3, 4, 5, 6});
  const int64_t at = RecordIdFormula(2040, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(MakeRecordId(clock), std::to_string(at));
  EXPECT_EQ(MakeRecordId(clock), std::to_string(at + 1)) << "the clock stood still";
  clock.Sleep(1000);
  EXPECT_EQ(MakeRecordId(clock), std::to_string(at + 1000));
}

}  // namespace
}  // namespace orlen
