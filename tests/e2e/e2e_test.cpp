// The demo's installation end to end: the Firebird server holds the database,
// the exchange simulator, orlenbridge_svc and the event generator run as real
// processes. Both intervals are 0, so the workers run a session at every pass
// and the test waits for sessions, not for minutes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/codepage.h"
#include "service/db/test_support.h"
#include "tests/support/http.h"
#include "tests/support/site.h"
#include "tests/support/wait.h"

namespace orlen::e2e {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

// The other installation's user, key and schedule row from the demo data.
const Rows kOtherUser = {"5001|Сидоров|Сидор|Сидорович|T9001|1002|Филиал-2"};
const Rows kOtherKey = {"12648430|5001|1|Филиал-2"};
const Rows kOtherSchedule = {"5001|2|1|8888"};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    site_ = std::make_unique<Site>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    site_->StartSimulator();
    demo::ServiceSettings settings;
    settings.import_interval = 0;
    settings.export_interval = 0;
    settings_ = site_->InstallService(settings);
    site_->StartService();
    ASSERT_TRUE(site_->WaitForMessage("[ExImportThread][INFO]End session #1 ", 60s)) << Dump();
  }

  std::string Dump() const {
    std::string text;
    for (const std::string& m : site_->Journal()) text += m + "\n";
    return text;
  }

  Rows OwnUsers() {
    return site_->Rows(
        "SELECT u.tabnum,u.lname,u.fname,u.sname,p.name,p.parent FROM fb_usr u "
        "JOIN fb_pod p ON p.id=u.podr WHERE u.dop4='Orlenbridge' ORDER BY u.tabnum");
  }
  Rows OwnKeys() {
    return site_->Rows(
        "SELECT u.tabnum,k.id,k.dn,k.descr FROM fb_key k JOIN fb_usr u ON u.id=k.guid "
        "WHERE u.dop4='Orlenbridge' ORDER BY u.tabnum,k.dn");
  }
  Rows OwnSchedules() {
    return site_->Rows(
        "SELECT u.tabnum,t.td,t.flag1,t.graph1 FROM fb_tdg t JOIN fb_usr u ON u.id=t.userid "
        "WHERE u.dop4='Orlenbridge' ORDER BY u.tabnum,t.flag1");
  }
  void ExpectOtherInstallationUntouched() {
    EXPECT_EQ(site_->Rows("SELECT id,lname,fname,sname,tabnum,podr,dop4 FROM fb_usr "
                          "WHERE dop4<>'Orlenbridge'"),
              kOtherUser);
    EXPECT_EQ(site_->Rows("SELECT id,guid,dn,descr FROM fb_key WHERE descr<>'Orlenbridge'"),
              kOtherKey);
    EXPECT_EQ(site_->Rows("SELECT userid,td,flag1,graph1 FROM fb_tdg WHERE userid=5001"),
              kOtherSchedule);
  }

  // The added, deleted and modified users of every finished import session, summed.
  std::array<int, 3> ImportCounts() {
    static const std::regex end(
        R"(\[ExImportThread\]\[INFO\]End session #\d+ \(add,delete,modify\) (\d+),(\d+),(\d+))");
    std::array<int, 3> sum{};
    std::smatch m;
    for (const std::string& line : site_->Journal()) {
      if (!std::regex_match(line, m, end)) continue;
      for (int i = 0; i < 3; ++i) sum[i] += std::stoi(m[i + 1]);
    }
    return sum;
  }

  int HighestSessionStarted(const std::string& thread) {
    const std::string start = "[" + thread + "][INFO]Start session #";
    int highest = 0;
    for (const std::string& line : site_->Journal()) {
      if (line.starts_with(start))
        highest = std::max(highest, std::stoi(line.substr(start.size())));
    }
    return highest;
  }

  void StopAndExpectStoppedLast() {
    EXPECT_EQ(site_->StopService(), 0);
    const auto journal = site_->Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "[Main][INFO]Service STOPPED");
  }

  std::unique_ptr<Site> site_;
  demo::ServiceSettings settings_;
};

TEST_F(EndToEnd, ImportBringsTheSimulatorsUsersIntoTheDatabase) {
  const auto journal = site_->Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(),
                      "[Main][INFO]Statistics server running on port " +
                          std::to_string(settings_.stats_port)),
            journal.end());
  EXPECT_EQ(std::count(journal.begin(), journal.end(),
                       "[ExImportThread][INFO]New division added \"Склад\""),
            1);
  EXPECT_NE(std::find(journal.begin(), journal.end(),
                      "[ExImportThread][INFO]End session #1 (add,delete,modify) 4,0,0"),
            journal.end());

  // Names split, blanks squeezed; "БУХГАЛТЕРИЯ" and "склад" found whatever their case.
  EXPECT_EQ(OwnUsers(),
            (Rows{"1001|Иванов|Иван|Иванович|Бухгалтерия|1001",
                  "1002|Петрова|Анна|Сергеевна|Бухгалтерия|1001",
                  "1003|Кузнецов|Пётр|Алексеевич|Склад|1001", "1004|Смирнова|Ольга||Склад|1001"}));
  EXPECT_EQ(OwnKeys(), (Rows{"1001|10597059|1|Orlenbridge", "1001|10597060|2|Orlenbridge",
                             "1002|10597061|1|Orlenbridge", "1003|11534337|1|Orlenbridge",
                             "1003|11534338|2|Orlenbridge", "1003|11534339|3|Orlenbridge",
                             "1004|13631489|1|Orlenbridge"}));
  EXPECT_EQ(OwnSchedules(),
            (Rows{"1001|1|1|8888", "1001|1|2|8888", "1002|1|1|8888", "1003|1|1|8888",
                  "1003|1|2|8888", "1003|1|3|8888", "1004|1|1|8888"}));
  EXPECT_EQ(site_->Rows("SELECT id_upd,flag_upd FROM fb_upd WHERE type_upd=3 ORDER BY id_upd"),
            (Rows{"10597059|1", "10597060|1", "10597061|1", "11534337|1", "11534338|1",
                  "11534339|1", "13631489|1"}));
  ExpectOtherInstallationUntouched();
  EXPECT_TRUE(std::filesystem::exists(site_->ProgramFolder() + "last_import.json"));

  // users.txt, Windows-1251 in the program folder, is published in UTF-8.
  const std::string answer =
      testing::RawExchange(static_cast<uint16_t>(settings_.stats_port), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\n[{\"t\":\"1001\",\"n\":\"Иванов Иван Иванович\"},"),
            std::string::npos)
      << answer;

  // A user removed, a key moved from one user to another, a name changed.
  nlohmann::json users = Site::DemoUsers();
  auto& list = users["d"];
  list[0]["n"] = "Иванов Иван Петрович";
  list[1]["k"] = "00A1B2C5;00B00001";
  list[2]["k"] = "00B00002;00B00003";
  list.erase(3);
  site_->WriteUsers(users);
  // A session that starts from now on reads the new list.
  const int next = HighestSessionStarted("ExImportThread") + 1;
  ASSERT_TRUE(site_->WaitForMessage(
      "[ExImportThread][INFO]End session #" + std::to_string(next) + " ", 120s))
      << Dump();

  EXPECT_EQ(OwnUsers(), (Rows{"1001|Иванов|Иван|Петрович|Бухгалтерия|1001",
                              "1002|Петрова|Анна|Сергеевна|Бухгалтерия|1001",
                              "1003|Кузнецов|Пётр|Алексеевич|Склад|1001"}));
  // Key 00B00001 had number 1 of user 1003: his last key takes the number over.
  EXPECT_EQ(OwnKeys(), (Rows{"1001|10597059|1|Orlenbridge", "1001|10597060|2|Orlenbridge",
                             "1002|10597061|1|Orlenbridge", "1002|11534337|2|Orlenbridge",
                             "1003|11534339|1|Orlenbridge", "1003|11534338|2|Orlenbridge"}));
  EXPECT_EQ(OwnSchedules(), (Rows{"1001|1|1|8888", "1001|1|2|8888", "1002|1|1|8888",
                                  "1002|1|2|8888", "1003|1|1|8888", "1003|1|2|8888"}));
  EXPECT_EQ(site_->Rows("SELECT flag_upd FROM fb_upd WHERE id_upd=13631489"), Rows{"2"});
  EXPECT_EQ(site_->Rows("SELECT id FROM fb_key WHERE id=13631489"), Rows{});
  ExpectOtherInstallationUntouched();
  // Over all sessions: the four users added once, the one removed once.
  const auto counts = ImportCounts();
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 1);

  StopAndExpectStoppedLast();
}

TEST_F(EndToEnd, ExportSendsEveryEventOfTheSchemesDoorsOnce) {
  ASSERT_EQ(site_->AddEvents(24, 20), 0);
  const Rows expected = site_->Rows(
      "SELECT a.id FROM fb_evn a WHERE a.dvs IN (SELECT o.kont FROM fb_odo2 o "
      "JOIN fb_odo s ON s.id=o.ob WHERE s.flag1=1) "
      "AND ((a.evnh=0 AND a.evn IN (3,5)) OR (a.evnh=2 AND a.evn IN (2,4))) ORDER BY a.id");
  // Five events of the demo data, and of the 24 generated (four doors, six
  // kinds) the four exported kinds at the three doors of the scheme.
  ASSERT_EQ(expected.size(), 17u);

  auto ids = [](const std::vector<nlohmann::json>& records) {
    Rows out;
    for (const auto& r : records) out.push_back(std::to_string(r.at("i").get<int64_t>()));
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      return std::stoll(a) < std::stoll(b);
    });
    return out;
  };
  // An event waits out the settle time (10 s) of the session that first
  // sees it, and of the one before when that began before the event came.
  const bool all_received =
      testing::WaitUntil([&] { return ids(site_->ReceivedEvents()) == expected; });
  EXPECT_TRUE(all_received) << ::testing::PrintToString(ids(site_->ReceivedEvents()));
  // Each event went out in exactly one upload.
  EXPECT_EQ(ids(site_->SentEvents()), expected);

  // What each record says about its event, its door and its user.
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& row :
       site_->Rows("SELECT a.id,a.evnh,a.evn,a.dvs,d.name,d.vor,COALESCE(u.tabnum,''),a.ekeyh "
                   "FROM fb_evn a JOIN fb_dvs d ON d.id=a.dvs LEFT JOIN fb_usr u ON u.id=a.usr")) {
    std::vector<std::string> columns;
    std::stringstream in(row);
    for (std::string column; std::getline(in, column, '|');) columns.push_back(column);
    columns.resize(8);
    rows[columns[0]] = columns;
  }
  // (evnh, evn) -> type and direction at a door with vor 0; vor 1 swaps the direction.
  const std::map<std::pair<std::string, std::string>, std::pair<int, int>> kinds = {
      {{"0", "3"}, {1, 1}}, {{"0", "5"}, {1, 2}}, {{"2", "2"}, {2, 1}}, {{"2", "4"}, {2, 2}}};
  std::set<std::string> users_seen;
  for (const nlohmann::json& record : site_->ReceivedEvents()) {
    const auto& row = rows.at(std::to_string(record.at("i").get<int64_t>()));
    SCOPED_TRACE(record.dump());
    const auto [type, d] = kinds.at({row[1], row[2]});
    EXPECT_EQ(record.at("type"), type);
    EXPECT_EQ(record.at("d"), row[5] == "1" ? 3 - d : d);
    EXPECT_EQ(record.at("reason"), 0);
    EXPECT_EQ(record.at("ap"), std::stoll(row[3].substr(4, 8), nullptr, 16));
    EXPECT_EQ(record.at("ntd"), row[4]);
    EXPECT_EQ(record.at("e"), row[6]);
    EXPECT_EQ(record.at("keyHex"), row[7]);
    users_seen.insert(row[6]);
  }
  // Events with no user, with the other installation's and with imported users.
  EXPECT_TRUE(users_seen.count("") && users_seen.count("T9001") && users_seen.count("1001"));
  const auto journal = site_->Journal();
  EXPECT_NE(
      std::find(journal.begin(), journal.end(), "[ExExportThread][INFO]Start session (LEID=0)"),
      journal.end());

  StopAndExpectStoppedLast();
}

// scripts/demo.sh tries the passwords a running server may have by this exit status.
TEST(DemoProgram, PasswordTheServerRefusesEndsWithStatus3) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  db::testing::TempFolder folder("e2e_refused_password");
  Process demo({std::string(std::getenv("ORLEN_BIN")) + "/orlenbridge_demo", "database",
                "localhost:" + folder.Path()},
               folder.Path() + "/out", folder.Path() + "/err",
               {.env = {"ORLEN_FB_PASSWORD=not-" + db::testing::ServerPassword()}});
  EXPECT_EQ(demo.Wait(30s), 3);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/cbase.fdb"));
}

}  // namespace
}  // namespace orlen::e2e
