/*
 * Compares the pure export functions with literal expected output, without a database or a server.
 * The single pieces come first: record layout, escaping, device numbers, SQL text, the door table,
 * event kinds, times and the reading of "i". The collector tests then run rows through
 * AccessScheme, EventCollector and UploadBody together and check the body, the id and the debug
 * lines. Gate1Record and Row supply records and rows with one fixed time, so a test states only
 * what it varies. Tests share nothing but these helpers and can run in any order.
 */
#include "service/export/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/journal/journal.h"

namespace orlen {
namespace {

// The text members are views, which stay valid after the return because they point at string
// literals. The access point comes from the characters after "DEV-": AC0 hexadecimal is 10 * 256 +
// 12 * 16 = 2752.
EventRecord Gate1Record() {
  EventRecord r;
  r.id = 1520;
  r.kind = *ExportedKind(0, 3);
  r.ap = DeviceAccessPoint("DEV-00000AC0");
  r.tabnum = "";
  r.seconds = EventSeconds({2026, 12, 13, 8, 0, 0, 0});
  r.door_name = "Gate 1";
  r.key_hex = "00A1B2C3";
  return r;
}

TEST(ExportRecords, ReferenceRecordAndBodyByteForByte) {
  std::string record;
  AppendRecord(record, Gate1Record());
  EXPECT_EQ(record, R"({"i":1520,"type":1,"reason":0,"ap":2752,"e":"","t":1797148800,"d":1,)"
                    R"("ntd":"Gate 1","keyHex":"00A1B2C3"})");

  UploadBody body("L0042", 3);
  body.Add(Gate1Record());
  EXPECT_EQ(body.count(), 1);
  EXPECT_EQ(body.Finish(),
            R"({"l":"L0042","z":3,"d":[{"i":1520,"type":1,"reason":0,"ap":2752,"e":"",)"
            R"("t":1797148800,"d":1,"ntd":"Gate 1","keyHex":"00A1B2C3"}]})");
}

TEST(ExportRecords, BodyJoinsRecordsWithCommasAndEscapesTheLogin) {
  // The slash shows the difference between the two escapings: in the login it stays plain, in a
  // record's text it becomes \/. The negative offset is written with its sign.
  UploadBody body("a\"b\\c/д", -180);
  EventRecord r = Gate1Record();
  body.Add(r);
  r.id = 1521;
  // Table direction 2, swapped by vor 1, is why the second record is expected with "d":1.
  r.kind = AtDoor(*ExportedKind(2, 4), 1);
  r.tabnum = "T-7";
  body.Add(r);
  std::string text = body.Finish();
  EXPECT_TRUE(text.starts_with(R"({"l":"a\"b\\c/д","z":-180,"d":[{"i":1520,)")) << text;
  EXPECT_NE(text.find(R"("keyHex":"00A1B2C3"},{"i":1521,"type":2,"reason":0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("e":"T-7","t":1797148800,"d":1,)"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\"}]}");
  // The body is JSON that reads back to the same values.
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["l"], "a\"b\\c/д");
  EXPECT_EQ(json["z"], -180);
  ASSERT_EQ(json["d"].size(), 2u);
  EXPECT_EQ(json["d"][1]["i"], 1521);
}

TEST(ExportRecords, EmptyBody) {
  UploadBody body("L", 0);
  // Finishing without a record still gives complete JSON with an empty list.
  EXPECT_EQ(body.Finish(), R"({"l":"L","z":0,"d":[]})");
}

TEST(ExportRecords, StringEscaping) {
  struct Case {
    // std::string and not a C string, because one input begins with a zero byte and needs its
    // length, 4, given explicitly.
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"Gate \"A\"/2", R"("Gate \"A\"\/2")"},
      {"C:\\doors", R"("C:\\doors")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001F\u000B")"},
      {"\x7f~ ", "\"\x7f~ \""},
      {"Дверь №1", "\"Дверь №1\""},
      {"x\"/д", R"("x\"\/д")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendRecordString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ExportRecords, DeviceAccessPoint) {
  struct Case {
    const char* id;
    int32_t ap;
  } cases[] = {
      {"", 0},
      {"ABCD", 0},             // fewer than five characters
      {"ABCD1", 1},            // fewer than eight after the fourth
      {"ABCD00000AC0", 2752},  // the eight characters 5 to 12
      {"ABCD00000ac0", 2752},  // lower-case digits
      {"ABCDFFFFFFFF", -1},    // low 32 bits, signed
      {"ABCD80000000", INT32_MIN},
      {"ABCD7FFFFFFF", INT32_MAX},
      {"ABCD123456789ABC", 0x12345678},  // characters after the twelfth ignored
      {"ДДДД00000AC0", 2752},            // positions count characters, not bytes
      {"ABCDZ", -1},                     // a non-digit counts as -1 in the hex parser
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceAccessPoint(c.id), c.ap) << c.id;
}

TEST(ExportRecords, SqlStringLiteralDoublesQuotes) {
  EXPECT_EQ(SqlStringLiteral("A1"), "'A1'");
  EXPECT_EQ(SqlStringLiteral(""), "''");
  EXPECT_EQ(SqlStringLiteral("O'Brien"), "'O''Brien'");
  // The quote after x is doubled, so the rest stays inside the literal instead of becoming part of
  // the condition.
  EXPECT_EQ(SqlStringLiteral("x' OR 1=1 --"), "'x'' OR 1=1 --'");
  EXPECT_EQ(SqlStringLiteral("''"), "''''''");
}

TEST(ExportRecords, AccessSchemeFilterDoorsAndDuplicates) {
  AccessScheme scheme;
  EXPECT_EQ(scheme.filter(), "");
  // 257 is 256 + 1, so its low byte is 1; the 256 below leaves 0. The access point 10 comes from
  // 000A, the characters from the fifth on.
  scheme.AddDoor("0001000A", "North", 257);
  scheme.AddDoor("it's", "Quote", 256);
  EXPECT_EQ(scheme.filter(), "a.dvs = '0001000A' OR a.dvs = 'it''s'");
  EXPECT_EQ(scheme.size(), 2u);
  ASSERT_NE(scheme.Find("0001000A"), nullptr);
  EXPECT_EQ(scheme.Find("0001000A")->vor, 1);  // low 8 bits
  EXPECT_EQ(scheme.Find("0001000A")->ap, 10);
  EXPECT_EQ(scheme.Find("0001000A")->name, "North");
  EXPECT_EQ(scheme.Find("it's")->vor, 0);
  EXPECT_EQ(scheme.Find("0001000a"), nullptr);  // ids compare exactly

  EXPECT_THROW(scheme.AddDoor("it's", "Again", 0), std::runtime_error);
  // The refused door does not replace the first: the name is still the old one.
  EXPECT_EQ(scheme.Find("it's")->name, "Quote");

  // Trailing blanks count no more than in the database's comparison of the
  // filter; leading ones and letter case do.
  ASSERT_NE(scheme.Find("0001000A  "), nullptr);
  EXPECT_EQ(scheme.Find("0001000A  ")->name, "North");
  EXPECT_EQ(scheme.Find(" 0001000A"), nullptr);
  EXPECT_EQ(scheme.Find("0001000A\t"), nullptr);
  EXPECT_THROW(scheme.AddDoor("it's ", "Again", 0), std::runtime_error);
  // The blank is cut from the lookup key only: the filter keeps 'Blank ' while Find takes the id
  // without it.
  scheme.AddDoor("Blank ", "Blank", 0);
  EXPECT_NE(scheme.filter().find(" OR a.dvs = 'Blank '"), std::string::npos);
  ASSERT_NE(scheme.Find("Blank"), nullptr);
  EXPECT_EQ(scheme.Find("Blank")->name, "Blank");

  scheme.Clear();
  EXPECT_EQ(scheme.size(), 0u);
  EXPECT_EQ(scheme.filter(), "");
}

TEST(ExportRecords, EventKindTable) {
  struct Case {
    int evnh, evn, vor, type, d;  // type 0: not exported
  } cases[] = {
      {0, 3, 0, 1, 1}, {0, 5, 0, 1, 2},   {2, 2, 0, 2, 1}, {2, 4, 0, 2, 2},
      {0, 3, 1, 1, 2}, {0, 5, 1, 1, 1},   {2, 2, 1, 2, 2}, {2, 4, 1, 2, 1},
      {0, 3, 2, 1, 1}, {2, 4, 255, 2, 2},  // only vor 1 swaps
      {0, 2, 0, 0, 0}, {0, 4, 0, 0, 0},   {2, 3, 0, 0, 0}, {2, 5, 1, 0, 0},
      {1, 3, 0, 0, 0}, {3, 2, 0, 0, 0},   {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto plain = ExportedKind(c.evnh, c.evn);
    // Type 0 marks a pair missing from the table, so its vor and d columns are not looked at.
    if (c.type == 0) {
      EXPECT_FALSE(plain) << c.evnh << "," << c.evn;
      continue;
    }
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(plain) << c.evnh << "," << c.evn;
    EventKind kind = AtDoor(*plain, static_cast<uint8_t>(c.vor));
    EXPECT_EQ(kind.type, c.type) << c.evnh << "," << c.evn << " vor " << c.vor;
    EXPECT_EQ(kind.direction, c.d) << c.evnh << "," << c.evn << " vor " << c.vor;
  }
}

TEST(ExportRecords, EventSeconds) {
  struct Case {
    DateTime dt;
    // Half a second before 1970 is -500 ms and gives 0. 1899-12-30 lies 25569 days back, 25569 *
    // 86400 = 2209161600, and the 2038 case is one past the signed 32-bit range.
    int64_t t;
  } cases[] = {
      {{2026, 12, 13, 8, 0, 0, 0}, 1797148800},
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 1, 0, 0, 1, 999}, 1},     // remainder dropped
      {{1969, 12, 31, 23, 59, 59, 0}, 1},  // before 1970: without sign
      {{1969, 12, 31, 23, 59, 59, 500}, 0},
      {{1899, 12, 30, 0, 0, 0, 0}, 2209161600},  // the zero date-time of a NULL
      {{2038, 1, 19, 3, 14, 8, 0}, 2147483648},
  };
  for (const auto& c : cases) EXPECT_EQ(EventSeconds(c.dt), c.t) << c.t;
}

TEST(ExportRecords, ReadLastEventId) {
  struct Case {
    // Given as text, so that the parser picks the number type as it would for a real reply: 1520
    // comes as unsigned, -5 as signed, 1.5e3 as floating point, each read in its own branch.
    const char* reply;
    int64_t leid;
  } cases[] = {
      {R"({"i":null})", 0},
      {R"({"i":{}})", 0},
      {R"({"i":{"a":5}})", 0},
      {R"({"i":[]})", 0},
      {R"({"i":[7]})", 0},
      {R"({"i":1520})", 1520},
      {R"({"i":0})", 0},
      {R"({"i":-1})", -1},
      {R"({"i":-5})", -5},
      {R"({"i":9223372036854775807})", INT64_MAX},
      {R"({"i":-9223372036854775808})", INT64_MIN},
      {R"({"i":9223372036854775808})", -1},  // outside 64 bits
      {R"({"i":1e30})", -1},
      {R"({"i":1500.9})", 1500},  // a fraction is cut toward zero
      {R"({"i":-2.5})", -2},
      {R"({"i":1.5e3})", 1500},
      {R"({"i":"1500"})", 1500},
      {R"({"i":"-7"})", -7},
      {R"({"i":"+7"})", 7},
      {R"({"i":"007"})", 7},
      {R"({"i":""})", -1},
      {R"({"i":" 7"})", -1},
      {R"({"i":"7 "})", -1},
      {R"({"i":"7x"})", -1},
      {R"({"i":"1.5"})", -1},
      {R"({"i":"+-7"})", -1},
      {R"({"i":"-"})", -1},
      {R"({"i":"99999999999999999999"})", -1},
      {R"({"i":false})", 0},
      {R"({"i":true})", -1},
      {R"({})", -1},
      {R"({"I":5})", -1},  // names match exactly
      {R"({"x":1,"i":42,"y":[1]})", 42},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadLastEventId(nlohmann::json::parse(c.reply)), c.leid) << c.reply;
}

// Time and key are the same in each row, so records differ only by id, kind, door and tabnum.
EventRow Row(int64_t id, int evnh, int evn, std::string dvs, std::string tabnum = "") {
  EventRow row;
  row.id = id;
  row.dt = {2026, 12, 13, 8, 0, 0, 0};
  row.evnh = evnh;
  row.evn = evn;
  row.dvs = std::move(dvs);
  row.tabnum = std::move(tabnum);
  row.ekeyh = "00A1B2C3";
  return row;
}

TEST(ExportRecords, CollectorMovesTheLeidOverLeadingGarbageOnly) {
  AccessScheme scheme;
  scheme.AddDoor("ABCD00000AC0", "Gate 1", 0);
  // Has its own number, 2753 (AC1), a vor that swaps and a name with quotes, a slash and non-ASCII
  // letters, so a mix-up with the first door shows in the body.
  scheme.AddDoor("ABCD00000AC1", "Gate \"2\"/Ворота", 1);
  UploadBody body("L0042", 3);
  std::vector<std::string> lines;
  EventCollector collector(scheme, 5, body,
                           [&](const std::string& line) { lines.push_back(line); });

  collector.Add(Row(10, 1, 1, "ABCD00000AC0"));  // not exported
  collector.Add(Row(11, 0, 4, "UNKNOWN"));       // not exported, door unknown: no matter
  EXPECT_EQ(collector.NextLeid(), 11);
  collector.Add(Row(12, 0, 3, "ABCD00000AC1"));  // vor 1: direction swapped
  collector.Add(Row(13, 2, 9, "ABCD00000AC0"));  // not exported after a record
  // Row 13 came after a record, so the id stays at 12 and a collection going on from there would
  // meet 13 again.
  EXPECT_EQ(collector.NextLeid(), 12);
  collector.Add(Row(14, 2, 2, "ABCD00000AC0", "T-77"));
  EXPECT_EQ(collector.NextLeid(), 14);
  EXPECT_EQ(body.count(), 2);

  // An exported event of a door that the scheme does not hold is an error.
  EXPECT_THROW(collector.Add(Row(15, 0, 5, "ABCD00000AC2")), std::runtime_error);

  // Read after the throw: row 15 left no trace in the body, since its door was looked up before
  // anything was written.
  EXPECT_EQ(body.Finish(),
            R"({"l":"L0042","z":3,"d":[)"
            R"({"i":12,"type":1,"reason":0,"ap":2753,"e":"","t":1797148800,"d":2,)"
            R"("ntd":"Gate \"2\"\/Ворота","keyHex":"00A1B2C3"},)"
            R"({"i":14,"type":2,"reason":0,"ap":2752,"e":"T-77","t":1797148800,"d":1,)"
            R"("ntd":"Gate 1","keyHex":"00A1B2C3"}]})");

  std::string stamp = FormatLogTimestamp(2026, 12, 13, 8, 0, 0, 0);
  // Each row logs its eventID line first, even 15, whose door then fails. Rows 13 and 15 have no
  // second line, as neither moved the id.
  std::vector<std::string> expected = {
      "[ExExportThread][DEBUG]eventID=10 datetime=" + stamp,
      "[ExExportThread][DEBUG]set garbage LEID=10",
      "[ExExportThread][DEBUG]eventID=11 datetime=" + stamp,
      "[ExExportThread][DEBUG]set garbage LEID=11",
      "[ExExportThread][DEBUG]eventID=12 datetime=" + stamp,
      "[ExExportThread][DEBUG]set LEID=12",
      "[ExExportThread][DEBUG]eventID=13 datetime=" + stamp,
      "[ExExportThread][DEBUG]eventID=14 datetime=" + stamp,
      "[ExExportThread][DEBUG]set LEID=14",
      "[ExExportThread][DEBUG]eventID=15 datetime=" + stamp,
  };
  EXPECT_EQ(lines, expected);
}

TEST(ExportRecords, CollectorWithoutDebugLogAndWithoutRows) {
  AccessScheme scheme;
  scheme.AddDoor("ABCD00000AC0", "Gate 1", 0);
  UploadBody body("L", 0);
  // A null log becomes an empty std::function, which Add tests before it formats anything.
  EventCollector collector(scheme, 7, body, nullptr);
  EXPECT_EQ(collector.NextLeid(), 7);  // no rows: unchanged
  collector.Add(Row(8, 0, 0, "ABCD00000AC0"));
  collector.Add(Row(9, 0, 0, "ABCD00000AC0"));
  // Both rows are skipped, yet the id moves to 9: there is nothing to send, but the next
  // collection goes on after them.
  EXPECT_EQ(collector.NextLeid(), 9);
  EXPECT_EQ(body.count(), 0);
}

}  // namespace
}  // namespace orlen
