// orlenbridge_svc -check on the demo's installation, with the Firebird server,
// the exchange simulator and the service as real processes: what the check
// says the next sessions would do is what they then do, the check itself
// changes nothing, and each step that fails has its own exit status and
// cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "demo/site.h"
#include "service/check/check.h"
#include "service/check/test_plan.h"
#include "service/db/test_support.h"
#include "shared/config/settings.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/site.h"
#include "tests/support/tcp_forwarder.h"

namespace orlen::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// A final newline adds no empty entry, so the size of the result can serve as the number of
// answers logged so far.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every file of a folder with its size and time of last change.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The error_code overloads do not throw, so an entry that cannot be examined still gets its
    // place in the map. Subfolders are listed with size 0 and not descended into.
    std::error_code error;
    const auto size = entry.is_regular_file(error) ? entry.file_size(error) : 0;
    files[entry.path().filename().string()] =
        std::to_string(size) + "@" +
        std::to_string(entry.last_write_time(error).time_since_epoch().count());
  }
  return files;
}

// Each test gets a Site named after it, with the simulator running and the service installed but
// not started. A test changes that site, runs the check through Check and compares the report with
// the fault it made or with what RunService sees the real service do. settings_ stays as
// installed: cases change a copy and write settings_ back to mend.
class CommissioningCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets the null site_.
    if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    site_ = std::make_unique<Site>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The answer log lets a test count and name the requests that reached the simulator; the
    // control file changes its answers while it runs.
    site_->StartSimulator({"--answer-log", AnswersFile(), "--control", ControlFile()});
    demo::ServiceSettings settings;
    settings.export_settle = 0;  // the export's first session at once
    // Keeps what InstallService returned, not the local settings: the cases start from it and read
    // stats_port there.
    settings_ = site_->InstallService(settings);
  }

  std::string AnswersFile() const { return site_->Root() + "/exchange/answers.log"; }
  std::string ControlFile() const { return site_->Root() + "/exchange/control"; }
  testing::RowReader Rows() {
    return [this](const std::string& sql) { return site_->Rows(sql); };
  }

  struct CheckRun {
    int status = -1;
    Json report;
    std::string text;
  };
  // orlenbridge_svc -check, with -json when asked.
  CheckRun Check(bool json) {
    // The output goes to the site's root and not to the program folder, whose files are compared
    // before and after a check.
    const std::string out = site_->Root() + "/check.out";
    std::vector<std::string> argv{site_->ProgramFolder() + "orlenbridge_svc", "-check"};
    if (json) argv.push_back("-json");
    Process check(argv, out, site_->Root() + "/check.err");
    CheckRun run;
    // A check without an exit status after 60 seconds gives -1, which no case expects.
    run.status = check.Wait(60s).value_or(-1);
    run.text = ReadFile(out);
    // Output that is not JSON makes parse throw, which fails the test before the status is
    // compared.
    if (json) run.report = Json::parse(run.text);
    return run;
  }

  // The faults of the simulator's answers, as its control file names them.
  void Faults(const std::string& options) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the rename. The rename then replaces the control file in one step, and the simulator
    // never reads half a line of options.
    std::ofstream(ControlFile() + ".new") << options;
    fs::rename(ControlFile() + ".new", ControlFile());
  }

  // Runs the service until its first import session (and the export's) has
  // ended; gives the counts of the import's closing line.
  std::array<int, 3> RunService(int* events_sent) {
    // The patterns below would also match lines left by an earlier run, whose session was #1 too,
    // and the wait would end at once with old counts.
    fs::remove(site_->ProgramFolder() + "orlenbridge.log");
    site_->StartService();
    std::smatch m;
    static const std::regex import_end(
        R"(\[ExImportThread\]\[INFO\]End session #1 \(add,delete,modify\) (\d+),(\d+),(\d+))");
    static const std::regex export_end(
        R"(\[ExExportThread\]\[INFO\]End session. Events sent:(\d+))");
    // If the closing line never comes, the -1 values stay and the caller's comparison fails as
    // well.
    std::array<int, 3> counts{-1, -1, -1};
    const bool ended = site_->WaitForJournal(
        [&](const std::vector<std::string>& lines) {
          // The flags belong to one call of the predicate, so both closing lines must be among the
          // lines handed to that same call.
          bool imported = false, exported = false;
          for (const std::string& line : lines) {
            if (std::regex_search(line, m, import_end)) {
              // m points into line and is overwritten by the export search below, so the numbers
              // are converted here.
              counts = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
              imported = true;
            }
            // The export's closing line carries no session number. The first match counts; without
            // the flag a later session, perhaps with 0 events, would replace it.
            if (!exported && std::regex_search(line, m, export_end)) {
              *events_sent = std::stoi(m[1]);
              exported = true;
            }
          }
          return imported && exported;
        },
        60s);
    // EXPECT and not ASSERT: the service must be stopped after a timeout too, and ASSERT does not
    // compile in a function that returns a value.
    EXPECT_TRUE(ended) << ReadFile(site_->ProgramFolder() + "orlenbridge.log");
    EXPECT_EQ(site_->StopService(), 0);
    return counts;
  }

  std::unique_ptr<Site> site_;
  demo::ServiceSettings settings_;
};

// The demo's list, changed.
Json Users(std::initializer_list<Json> users) {
  // The outer braces hold one pair that starts with a string, which nlohmann reads as an object
  // with the member "d", not as an array.
  return Json{{"d", users}};
}
Json U(const char* t, const char* n, const char* k, const char* c) {
  return Json{{"t", t}, {"n", n}, {"k", k}, {"c", c}};
}

// The situations run on one database and build on each other: each starts from what the service
// imported in the one before. "nothing to do" expects {0, 0, 0} because "all new" has just brought
// in the same list, so reordering or removing an entry changes the counts of those after it.
TEST_F(CommissioningCheck, SaysWhatTheNextSessionsDoAndChangesNothing) {
  struct Situation {
    const char* name;
    Json users;
    std::array<int, 3> counts;      // added, removed, changed
    // The report gives a key in decimal with the list's hexadecimal form in brackets: 0x00A1B2C5
    // is 10597061.
    std::vector<std::string> text;  // parts of the report for a person
  };
  // ordered_json and the type DemoUsers returns are bridged through text; WriteUsers below gets
  // its list the same way back.
  const Json demo = Json::parse(Site::DemoUsers().dump());
  // Counts are of users, not keys. In "churn" 1005 is new, 1004 is gone, and 1001 and 1002 differ,
  // hence {1, 1, 2}; 1003, who loses 00B00001 to 1002, is not counted. In the next one 1001 asks
  // for 00C0FFEE and counts as changed although the key stays where it is.
  const Situation situations[] = {
      {"all new",
       demo,
       {4, 0, 0},
       {"1. Configuration: passed", "3. Database: passed", "access scheme 1 \"Основная\", 3 doors",
        "an import session now would add 4 users, remove 0 and change 0; new divisions: \"Склад\"",
        "#1002 Петрова Анна Сергеевна, \"Бухгалтерия\"; keys +10597061 (00A1B2C5)",
        "the next session would send 5 events in 1 upload", "6. Statistics server: passed",
        "All six steps passed."}},
      {"nothing to do",
       demo,
       {0, 0, 0},
       {"would add 0 users, remove 0 and change 0; new divisions: none",
        "the next session would send 0 events"}},
      // Renamed; moved to a division and taking a key from a user that stays;
      // removed; new in a new division with keys that others gave up.
      {"churn",
       Users({U("1001", "Иванов Иван Петрович", "00A1B2C3", "Бухгалтерия"),
              U("1002", "Петрова Анна Сергеевна", "00A1B2C5;00B00001", "Склад"),
              U("1003", "Кузнецов Пётр Алексеевич", "00B00002;00B00003", "Склад"),
              U("1005", "Новиков Николай", "00A1B2C4;00D00001", "Гараж")}),
       {1, 1, 2},
       {"#1001 Иванов Иван Петрович, \"Бухгалтерия\"; name was Иванов Иван Иванович; keys "
        "-10597060 (00A1B2C4)",
        "#1002 Петрова Анна Сергеевна, \"Склад\"; division was \"Бухгалтерия\"; keys +11534337 "
        "(00B00001) taken from #1003",
        "removed:\n     #1004 Смирнова Ольга, \"Склад\"; keys -13631489 (00D00001)"}},
      // The other installation's key: left with its user for a user that
      // exists, taken over by a new one. A key listed for three users stays
      // with the first of them.
      {"a key of another installation for a user that exists",
       Users({U("1001", "Иванов Иван Петрович", "00A1B2C3;00C0FFEE", "Бухгалтерия"),
              U("1002", "Петрова Анна Сергеевна", "00A1B2C5;00B00001", "Склад"),
              U("1003", "Кузнецов Пётр Алексеевич", "00B00002;00B00003", "Склад"),
              U("1005", "Новиков Николай", "00A1B2C4;00D00001", "Гараж")}),
       {0, 0, 1},
       {"keys 12648430 (00C0FFEE) left with #T9001 (a key of Филиал-2)"}},
      {"a key of another installation for a new user, a key listed for three users",
       Users({U("1001", "Иванов Иван Петрович", "00A1B2C3", "Бухгалтерия"),
              U("1002", "Петрова Анна Сергеевна", "00A1B2C5;00B00001;00A1B2C3", "Склад"),
              U("1003", "Кузнецов Пётр Алексеевич", "00B00002;00B00003;00A1B2C3", "Склад"),
              U("1005", "Новиков Николай", "00A1B2C4;00D00001", "Гараж"),
              U("1006", "Орлова Ольга", "00C0FFEE", "Гараж")}),
       {1, 0, 0},
       {"key 10597059 (00A1B2C3) listed for #1001, #1002, #1003: stays with #1001",
        "#1006 Орлова Ольга, \"Гараж\"; keys +12648430 (00C0FFEE) taken from #T9001 (a key of "
        "Филиал-2)"}},
  };
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.name);
    site_->WriteUsers(nlohmann::json::parse(s.users.dump()));
    // These snapshots are taken after the list is written and while the service is not running, so
    // a difference found later comes from the check.
    const auto tables = testing::AllTables(Rows());
    const testing::DbState before = testing::ReadState(Rows(), "Orlenbridge");
    const auto files = FolderFiles(site_->ProgramFolder());
    // The log grows through all situations, so the check's own requests are found by their offset
    // from this count.
    const size_t answers = TextLines(ReadFile(AnswersFile())).size();

    const CheckRun check = Check(/*json=*/true);
    ASSERT_EQ(check.status, 0) << check.text;
    EXPECT_TRUE(check.report["passed"].get<bool>());
    // The steps are read by index below: [3] is step 4, the import session, and [4] is step 5, the
    // export. ASSERT stops the test before an index could run past the end.
    ASSERT_EQ(check.report["steps"].size(), 6u);
    // Nothing written: no table, no file of the program folder (journal,
    // last_import.json, dumps); only the two read requests.
    EXPECT_EQ(testing::AllTables(Rows()), tables);
    EXPECT_EQ(FolderFiles(site_->ProgramFolder()), files);
    const std::vector<std::string> all_answers = TextLines(ReadFile(AnswersFile()));
    ASSERT_EQ(all_answers.size(), answers + 2);
    EXPECT_EQ(all_answers[answers], "import");
    EXPECT_TRUE(all_answers[answers + 1].starts_with("last-event ")) << all_answers[answers + 1];

    const Json& session = check.report["steps"][3]["session"];
    EXPECT_EQ((std::array<int, 3>{session["added"].get<int>(), session["removed"].get<int>(),
                                  session["changed"].get<int>()}),
              s.counts);
    // The report for a person says the same.
    const CheckRun text = Check(/*json=*/false);
    // This second run sends requests of its own, so it has to come after the answer log has been
    // compared.
    EXPECT_EQ(text.status, 0);
    for (const std::string& part : s.text)
      EXPECT_NE(text.text.find(part), std::string::npos) << part << "\n" << text.text;

    int sent = -1;
    // Now the service really imports and exports. This changes the tables, which is why the plan
    // and the state before it were taken first.
    EXPECT_EQ(RunService(&sent), s.counts);
    EXPECT_EQ(check.report["steps"][4]["events"].get<int>(), sent);
    // Equal counts could still hide wrong users or keys, so the plan is also held against the
    // database states before and after the session.
    testing::ExpectSessionAsPlanned(session, before, testing::ReadState(Rows(), "Orlenbridge"));
  }
}

TEST_F(CommissioningCheck, EachFailingStepHasItsStatusAndCause) {
  const std::string folder = site_->ProgramFolder();
  const std::string library = folder + "libfbclient.so";
  const fs::path library_target = fs::read_symlink(library);
  auto with = [this](const std::function<void(demo::ServiceSettings&)>& change) {
    return [this, change] {
      demo::ServiceSettings s = settings_;
      change(s);
      demo::WriteSettings(site_->ProgramFolder(), s);
    };
  };
  auto scheme = [this](int flag) {
    return [this, flag] {
      db::Connection c(
          demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));
      c.Open();
      c.ExecuteImmediate("UPDATE fb_odo SET flag1=" + std::to_string(flag) + " WHERE id=1");
    };
  };
  std::optional<testing::Socket> taken;
  // A database user who may read everything but the keys.
  const std::string reader = "ORLEN_NO_KEYS_" + std::to_string(getpid());
  auto as_user = [this, &reader](bool create) {
    return [this, &reader, create] {
      db::Connection c(
          demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));
      c.Open();
      if (!create) {
        c.ExecuteImmediate("DROP USER " + reader);
        demo::WriteSettings(site_->ProgramFolder(), settings_);
        return;
      }
      c.ExecuteImmediate("CREATE USER " + reader + " PASSWORD 'nokeys'");
      for (const char* table : {"FB_USR", "FB_KEY_H", "FB_TDG", "FB_TDG_R", "FB_DO", "FB_GKEY_ODO",
                                "FB_UPD", "FB_POD", "FB_ODO", "FB_ODO2", "FB_DVS", "FB_EVN"})
        c.ExecuteImmediate(std::string("GRANT SELECT ON ") + table + " TO USER " + reader);
      demo::ServiceSettings s = settings_;
      s.user = reader;
      s.password = "nokeys";
      demo::WriteSettings(site_->ProgramFolder(), s);
    };
  };
  // A database user who may do all the import does but add schedule rows.
  const std::string writer = "ORLEN_NO_TDG_" + std::to_string(getpid());
  auto as_writer = [this, &writer](bool create) {
    return [this, &writer, create] {
      db::Connection c(
          demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));
      c.Open();
      if (!create) {
        c.ExecuteImmediate("DROP USER " + writer);
        demo::WriteSettings(site_->ProgramFolder(), settings_);
        return;
      }
      c.ExecuteImmediate("CREATE USER " + writer + " PASSWORD 'notdg'");
      for (const char* table :
           {"FB_USR", "FB_KEY", "FB_KEY_H", "FB_TDG", "FB_TDG_R", "FB_DO", "FB_GKEY_ODO", "FB_UPD",
            "FB_POD", "FB_ODO", "FB_ODO2", "FB_DVS", "FB_EVN"}) {
        const bool schedules = std::string(table) == "FB_TDG";
        c.ExecuteImmediate(std::string("GRANT SELECT, UPDATE, DELETE") +
                           (schedules ? "" : ", INSERT") + " ON " + table + " TO USER " + writer);
      }
      demo::ServiceSettings s = settings_;
      s.user = writer;
      s.password = "notdg";
      demo::WriteSettings(site_->ProgramFolder(), s);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> break_it, mend;
    int status;
    std::string cause;  // the start of the step's error
  } cases[] = {
      {"no orlenbridge.ini", [&] { fs::rename(folder + "orlenbridge.ini", folder + "ini.away"); },
       [&] { fs::rename(folder + "ini.away", folder + "orlenbridge.ini"); }, 1,
       "[Main][ERROR]Database path not specified"},
      {"no login", with([](auto& s) { s.login = ""; }), with([](auto&) {}), 1,
       "[Main][ERROR]Exchange server login not specified"},
      {"no client library", [&] { fs::remove(library); },
       [&] { fs::create_symlink(library_target, library); }, 2,
       "[Main][ERROR]Library libfbclient.so not found"},
      {"a text file as client library",
       [&] {
         fs::remove(library);
         std::ofstream(library) << "not a library";
       },
       [&] {
         fs::remove(library);
         fs::create_symlink(library_target, library);
       },
       2, "[Main][ERROR]64-bit library libfbclient.so required"},
      {"a client older than Firebird 3.0",
       [&] {
         fs::remove(library);
         fs::copy_file(ORLEN_OLD_CLIENT_STAND_IN, library);
       },
       [&] {
         fs::remove(library);
         fs::create_symlink(library_target, library);
       },
       2, "[Main][ERROR]Library libfbclient.so has no fb_get_master_interface"},
      {"wrong password", with([](auto& s) { s.password = "wrong"; }), with([](auto&) {}), 3,
       "[ExImportThread][ERROR]DB:Your user name and password are not defined"},
      {"database server down",
       with([this](auto& s) { s.database = "127.0.0.1/3059:" + site_->Root() + "/db"; }),
       with([](auto&) {}), 3, "[ExImportThread][ERROR]DB:Unable to complete network request"},
      {"no access scheme", scheme(0), scheme(1), 3,
       "[ExImportThread][ERROR]Access scheme not found"},
      // What a commissioning check is for: the owned users counted, the keys
      // not readable.
      {"no right to read the keys", as_user(true), as_user(false), 3,
       "[ExImportThread][ERROR]no permission for SELECT access to TABLE FB_KEY"},
      // Found before any session, with nothing written: every user with a
      // key would be passed over.
      {"no right to add schedule rows", as_writer(true), as_writer(false), 3,
       "The database user " + writer + " may not do all that the import does: no INSERT on FB_TDG"},
      {"exchange server down", with([](auto& s) {
         s.exchange = "http://127.0.0.1:" + std::to_string(testing::FreePort());
       }),
       with([](auto&) {}), 4, "[ExImportThread][ERROR]Http ResultCode=500 (connection refused)"},
      {"garbage reply", [&] { Faults("--only import --garbage"); }, [&] { Faults("--delay-ms 0"); },
       4, "[ExImportThread][ERROR]JSON format error"},
      {"reply without users", [&] { Faults("--only import --no-d"); },
       [&] { Faults("--delay-ms 0"); }, 4,
       "[ExImportThread][ERROR]JSON format error (field \"d\")"},
      {"last-event reply without \"i\"", [&] { Faults("--only last-event --answer-i -1"); },
       [&] { Faults("--delay-ms 0"); }, 5,
       "[ExExportThread][ERROR]LEID HTTP-request JSON format error (field \"i\")"},
      // An older backup of the database restored: the export would send
      // nothing until its ids pass the server's, and says so.
      {"the LEID above every event id of the database",
       [&] { Faults("--only last-event --answer-i 1000000"); }, [&] { Faults("--delay-ms 0"); }, 5,
       "[ExExportThread][ERROR]The exchange server's last event id (LEID) 1000000 is above every "
       "event id of the database (the highest is "},
      {"statistics port taken",
       [&] { taken.emplace(testing::ListenOn(static_cast<uint16_t>(settings_.stats_port))); },
       [&] { taken.reset(); }, 6, "Port " + std::to_string(settings_.stats_port) + " is taken"},
  };
  const auto tables = testing::AllTables(Rows());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it();
    const CheckRun json = Check(/*json=*/true);
    EXPECT_EQ(json.status, c.status) << json.text;
    if (json.report.contains("steps") && !json.report["steps"].empty()) {
      const Json& last = json.report["steps"].back();
      EXPECT_EQ(last["step"].get<int>(), c.status);
      EXPECT_FALSE(last["passed"].get<bool>());
      EXPECT_TRUE(last["error"].get<std::string>().starts_with(c.cause)) << last.dump(2);
      EXPECT_EQ(json.report["exit_status"].get<int>(), c.status);
    }
    const CheckRun text = Check(/*json=*/false);
    EXPECT_EQ(text.status, c.status);
    EXPECT_NE(text.text.find("cause: " + c.cause), std::string::npos) << text.text;
    c.mend();
  }
  EXPECT_EQ(Check(/*json=*/true).status, 0);
  EXPECT_EQ(testing::AllTables(Rows()), tables);
}

// The tables whose rows a removed key loses, with or without an index on the
// key's column: the step says which would be read whole for every key, and
// how many rows that is; a user who may not delete there gets the
// database's message instead of a plan, and the step still passes.
TEST_F(CommissioningCheck, DatabaseStepSaysWhichKeyTablesHaveNoIndex) {
  db::Connection owner(
      demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));
  owner.Open();
  owner.ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 500) DO BEGIN "
      "INSERT INTO fb_key_h (id, usr_fn) VALUES (900000 + :i, 'earlier'); i = i + 1; END END");
  auto rows = [this](const char* table) {
    return std::stoll(site_->Rows(std::string("SELECT count(*) FROM ") + table).at(0));
  };
  const std::string reader = "ORLEN_NO_DELETE_" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> indexed;  // "true", "false" or the start of the plan's error
    std::vector<std::string> in_text;  // parts of the report for a person
    int status = 0;
  } cases[] = {
      {"the project's schema",
       [] {},
       {"true", "true", "true"},
       {"   a key's rows the import deletes key by key:\n"
        "     fb_upd.id_upd: indexed, " +
            std::to_string(rows("fb_upd")) +
            " rows (PLAN (FB_UPD INDEX (FB_UPD_ID)); for a key stored PLAN (FB_UPD INDEX "
            "(FB_UPD_KEY)))\n",
        "   rights the import needs: all granted\n"}},
      {"no index on the history's key number",
       [&] { owner.ExecuteImmediate("DROP INDEX fb_key_h_id"); },
       {"true", "false", "true"},
       {"     fb_key_h.id: NO INDEX: all " + std::to_string(rows("fb_key_h")) +
            " rows read for every key removed (",
        " ms to read them once here; PLAN (FB_KEY_H NATURAL))\n",
        "     fb_gkey_odo.keyid: indexed, 0 rows (PLAN (FB_GKEY_ODO INDEX "
        "(FB_GKEY_ODO_KEYID)))\n"}},
      // A key's notices are deleted for every key stored too, by its type
      // and number, which the index on both still serves.
      {"no index on the notices' key number",
       [&] { owner.ExecuteImmediate("DROP INDEX fb_upd_id"); },
       {"false", "false", "true"},
       {"     fb_upd.id_upd: NO INDEX: all " + std::to_string(rows("fb_upd")) +
            " rows read for every key removed (",
        "; PLAN (FB_UPD NATURAL); for a key stored PLAN (FB_UPD INDEX (FB_UPD_KEY)))\n"}},
      {"no index on the notices at all",
       [&] { owner.ExecuteImmediate("DROP INDEX fb_upd_key"); },
       {"false", "false", "true"},
       {"     fb_upd.id_upd: NO INDEX: all " + std::to_string(rows("fb_upd")) +
            " rows read for every key stored or removed (",
        "; PLAN (FB_UPD NATURAL))\n"}},
      {"a user who may read but not delete",
       [&] {
         owner.ExecuteImmediate("CREATE USER " + reader + " PASSWORD 'nodelete'");
         for (const char* table :
              {"FB_USR", "FB_KEY", "FB_KEY_H", "FB_TDG", "FB_TDG_R", "FB_DO", "FB_GKEY_ODO",
               "FB_UPD", "FB_POD", "FB_ODO", "FB_ODO2", "FB_DVS", "FB_EVN"})
           owner.ExecuteImmediate(std::string("GRANT SELECT ON ") + table + " TO USER " + reader);
         demo::ServiceSettings s = settings_;
         s.user = reader;
         s.password = "nodelete";
         demo::WriteSettings(site_->ProgramFolder(), s);
       },
       {"no permission for DELETE access to TABLE FB_UPD",
        "no permission for DELETE access to TABLE FB_KEY_H",
        "no permission for DELETE access to TABLE FB_GKEY_ODO"},
       {"     fb_upd.id_upd: " + std::to_string(rows("fb_upd")) +
            " rows; the delete's plan is not known: no permission for DELETE access to TABLE "
            "FB_UPD\n",
        "   rights the import needs: MISSING no DELETE on FB_TDG, no DELETE on FB_TDG_R, no DELETE "
        "on FB_DO, no DELETE on FB_UPD, no INSERT on FB_UPD, ",
        "cause: The database user " + reader +
            " may not do all that the import does: no DELETE "
            "on FB_TDG, "},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const CheckRun json = Check(/*json=*/true);
    ASSERT_EQ(json.status, c.status) << json.text;
    const Json& tables = json.report["steps"][2]["key_tables"];
    ASSERT_EQ(tables.size(), 3u) << json.text;
    const char* names[][2] = {{"fb_upd", "id_upd"}, {"fb_key_h", "id"}, {"fb_gkey_odo", "keyid"}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(tables[i]["table"], names[i][0]);
      EXPECT_EQ(tables[i]["column"], names[i][1]);
      EXPECT_EQ(tables[i]["rows"].get<int64_t>(), rows(names[i][0]));
      EXPECT_GE(tables[i]["read_ms"].get<int64_t>(), 0);
      if (tables[i].contains("indexed")) {
        EXPECT_EQ(tables[i]["indexed"].dump(), c.indexed[i]) << tables[i].dump();
        EXPECT_EQ(tables[i]["plan"].get<std::string>().find("NATURAL") == std::string::npos,
                  c.indexed[i] == "true");
      } else {
        EXPECT_TRUE(tables[i]["plan_error"].get<std::string>().starts_with(c.indexed[i]))
            << tables[i].dump();
      }
    }
    const CheckRun text = Check(/*json=*/false);
    for (const std::string& part : c.in_text)
      EXPECT_NE(text.text.find(part), std::string::npos) << part << "\n" << text.text;
  }
  demo::WriteSettings(site_->ProgramFolder(), settings_);
  owner.ExecuteImmediate("DROP USER " + reader);
  owner.ExecuteImmediate("CREATE INDEX fb_key_h_id ON fb_key_h (id)");
  owner.ExecuteImmediate("CREATE INDEX fb_upd_id ON fb_upd (id_upd)");
  owner.ExecuteImmediate("CREATE INDEX fb_upd_key ON fb_upd (type_upd, id_upd)");
}

// The check reads read only, and no transaction of it stands while it waits
// for the exchange server: the import step's first read (after a reply that
// took three seconds) comes in a transaction just started.
TEST_F(CommissioningCheck, ReadsReadOnlyAndHoldsNoTransactionThroughARequest) {
  const db::ConnectionSettings database =
      demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword());
  // The check's transactions (in this process), as another attachment sees them.
  auto transactions = [&] {
    return site_->Rows(
        "SELECT t.MON$READ_ONLY, iif(datediff(millisecond FROM t.MON$TIMESTAMP TO "
        "current_timestamp) < 3000, 'new', 'old') FROM MON$TRANSACTIONS t JOIN MON$ATTACHMENTS a "
        "ON a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID WHERE a.MON$ATTACHMENT_ID <> "
        "CURRENT_CONNECTION AND a.MON$REMOTE_PID = " +
        std::to_string(getpid()));
  };
  Faults("--only import --delay-ms 3000");
  struct Case {
    const char* part;  // of the read the transactions are looked at before
    std::vector<std::string> seen;
  } cases[] = {{"SELECT id,name FROM fb_pod", {"1|new"}},
               {"ON (b.guid=a.id) WHERE a.dop4", {"1|new"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    std::vector<std::string> seen;
    {
      db::testing::ClientHook hook(
          c.part, [&] { seen = transactions(); }, database);
      EXPECT_EQ(RunCheck(site_->ProgramFolder()).ExitStatus(), 0);
    }
    EXPECT_EQ(seen, c.seen);
  }
}

// The link lost between the count of the owned users and that of their keys:
// the step fails, and the report says what it had found, nothing more.
TEST_F(CommissioningCheck, DatabaseStepCutShortReportsWhatItFound) {
  testing::TcpForwarder forwarder;
  demo::ServiceSettings s = settings_;
  s.database = "127.0.0.1/" + std::to_string(forwarder.Port()) + ":" + site_->Root() + "/db";
  demo::WriteSettings(site_->ProgramFolder(), s);
  db::testing::ClientHook cut(
      "count(*) FROM fb_key WHERE descr", [&] { forwarder.Stop(); },
      demo::Settings(site_->DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));

  const CheckReport report = RunCheck(site_->ProgramFolder());
  EXPECT_EQ(report.ExitStatus(), 3);
  const Json json = CheckJson(report);
  const Json& step = json["steps"].back();
  EXPECT_EQ(step["step"].get<int>(), 3);
  EXPECT_TRUE(step["error"].get<std::string>().starts_with("[ExImportThread][ERROR]"))
      << step.dump(2);
  EXPECT_EQ(step["owned_users"].get<int>(), 0) << step.dump(2);
  EXPECT_FALSE(step.contains("owned_keys")) << step.dump(2);
  const std::string text = CheckText(report);
  EXPECT_NE(text.find("   owned by \"Orlenbridge\": 0 users\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   cause: " + step["error"].get<std::string>()), std::string::npos) << text;
}

// The removal brake as the check shows it, and as the service then keeps
// to it until "-allow-removals" lets the removals through once. Its count
// set to 0, so that one of the demo's four users is over the limit.
TEST_F(CommissioningCheck, ListsWhatTheRemovalBrakeHoldsBack) {
  site_->WriteUsers(nlohmann::json::parse(Site::DemoUsers().dump()));
  int sent = -1;
  EXPECT_EQ(RunService(&sent), (std::array<int, 3>{4, 0, 0}));
  WriteSetting(site_->ProgramFolder() + "orlenbridge.ini", "EXCHANGE_WEB", "removal_limit_count",
               "0");
  Json users = Json::parse(Site::DemoUsers().dump());
  Json& d = users["d"];
  for (auto it = d.begin(); it != d.end(); ++it)
    if ((*it)["t"] == "1004") {
      d.erase(it);
      break;
    }
  site_->WriteUsers(nlohmann::json::parse(users.dump()));

  const CheckRun json = Check(/*json=*/true);
  ASSERT_EQ(json.status, 0) << json.text;
  const Json& step = json.report["steps"][3];
  EXPECT_EQ(step["session"]["removed"].get<int>(), 0);
  EXPECT_EQ(step["removals_held"]["users"].get<int>(), 1) << step.dump(1);
  EXPECT_EQ(step["removals_held"]["owned_users"].get<int>(), 4);
  EXPECT_EQ(step["removals_held"]["keys"].get<int>(), 1);
  const CheckRun text = Check(/*json=*/false);
  for (const char* part :
       {"removals held back (limit more than 10 % and more than 0): 1 of 4 users, 1 of ",
        "      #1004 Смирнова Ольга, \"Склад\"\n",
        "      key 13631489 (00D00001) of #1004 Смирнова Ольга, \"Склад\"\n"})
    EXPECT_NE(text.text.find(part), std::string::npos) << part << "\n" << text.text;

  EXPECT_EQ(RunService(&sent), (std::array<int, 3>{0, 0, 0}));
  const std::string journal = ReadFile(site_->ProgramFolder() + "orlenbridge.log");
  EXPECT_NE(journal.find("[ExImportThread][ERROR]Removals held back: the list would remove 1 of "
                         "4 users"),
            std::string::npos)
      << journal;
  Process allow({site_->ProgramFolder() + "orlenbridge_svc", "-allow-removals"},
                site_->Root() + "/allow.out", site_->Root() + "/allow.err");
  EXPECT_EQ(allow.Wait(60s).value_or(-1), 0) << ReadFile(site_->Root() + "/allow.err");
  EXPECT_EQ(RunService(&sent), (std::array<int, 3>{0, 1, 0}));
  EXPECT_FALSE(fs::exists(site_->ProgramFolder() + "allow_removals.txt"));
  Process history({site_->ProgramFolder() + "orlenbridge_svc", "-history", "00D00001"},
                  site_->Root() + "/history.out", site_->Root() + "/history.err");
  EXPECT_EQ(history.Wait(60s).value_or(-1), 0);
  const std::vector<std::string> lines = TextLines(ReadFile(site_->Root() + "/history.out"));
  ASSERT_GE(lines.size(), 4u);  // the header, stored, held (once per run), removed
  EXPECT_NE(lines.back().find("\"key removed\";\"1004\""), std::string::npos) << lines.back();
  EXPECT_NE(lines[1].find("\"key stored\";\"1004\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace orlen::e2e
