// Door data in the export's event filter, against a real Firebird database: a
// device id or a door name holding a single quote is data, its quote doubled,
// never SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/test_support.h"
#include "service/export/events.h"

namespace orlen {
namespace {

// A scheme of two doors whose ids and names hold quotes, one of them built to
// widen the filter to every door if it were pasted in as SQL; and a door
// outside the scheme.
constexpr char kSeed[] = R"(
INSERT INTO fb_odo (id, name, flag1) VALUES (1, 'Main', 1);
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'AB''D00000AC2');
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'x'' OR 1=1 OR ''''=''');
INSERT INTO fb_dvs (id, name, vor) VALUES ('AB''D00000AC2', 'O''Brien''s door', 0);
INSERT INTO fb_dvs (id, name, vor) VALUES ('x'' OR 1=1 OR ''''=''', '''; DELETE FROM fb_evn; --', 0);
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC9', 'Outside', 0);
INSERT INTO fb_evn VALUES (1501, '2026-12-13 07:00:00', 3, 0, 'AB''D00000AC2', NULL, '01');
INSERT INTO fb_evn VALUES (1502, '2026-12-13 07:01:00', 3, 0, 'ABCD00000AC9', NULL, '02');
INSERT INTO fb_evn VALUES (1503, '2026-12-13 07:02:00', 5, 0, 'x'' OR 1=1 OR ''''=''', NULL, '03');
INSERT INTO fb_evn VALUES (1504, '2026-12-13 07:03:00', 3, 0, 'ABCD00000AC9', NULL, '04');
)";

TEST(ExportQuotes, QuotedDoorDataIsMatchedAsData) {
  db::testing::TempFolder folder("security-export-quotes");
  db::testing::CreateTestDatabase(folder.Path());
  db::Connection connection(db::testing::EmbeddedSettings(folder.Path() + "/cbase.fdb"));
  connection.Open();
  db::RunScript(connection, kSeed);

  db::Transaction transaction(connection);
  db::Query query(transaction);
  AccessScheme scheme;
  ASSERT_EQ(LoadAccessScheme(query, scheme), 2u);
  ASSERT_NE(scheme.Find("AB'D00000AC2"), nullptr);
  EXPECT_EQ(scheme.Find("AB'D00000AC2")->name, "O'Brien's door");
  ASSERT_NE(scheme.Find("x' OR 1=1 OR ''='"), nullptr);
  EXPECT_NE(scheme.filter().find("'AB''D00000AC2'"), std::string::npos) << scheme.filter();
  EXPECT_NE(scheme.filter().find("'x'' OR 1=1 OR ''''='''"), std::string::npos) << scheme.filter();

  std::vector<std::string> debug_lines;
  UploadBody body("L0042", 0);
  const Collected collected = CollectEvents(
      query, scheme, 0, body, [&](const std::string& line) { debug_lines.push_back(line); });
  transaction.Commit();

  // The doors' own events, and not one of the door outside the scheme.
  ASSERT_EQ(body.count(), 2);
  std::string text = body.Finish();
  EXPECT_NE(text.find(R"({"i":1501,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ntd":"O'Brien's door")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"i":1503,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ntd":"'; DELETE FROM fb_evn; --")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("i":1502)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("i":1504)"), std::string::npos) << text;
  EXPECT_EQ(collected.next_leid, 1503);

  // Nothing was changed by reading.
  db::Transaction check(connection);
  db::Query count(check);
  count.SetSql("SELECT count(*) FROM fb_evn");
  count.Open();
  ASSERT_TRUE(count.Next());
  EXPECT_EQ(count.AsInt32(0), 4);
  count.Close();
  check.Commit();
  ASSERT_FALSE(debug_lines.empty());
  EXPECT_NE(debug_lines[0].find(scheme.filter()), std::string::npos);
}

}  // namespace
}  // namespace orlen
