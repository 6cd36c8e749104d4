// The database password with the extended journal on: orlenbridge_svc runs as
// a real process against the Firebird server (which checks the password) and
// the exchange simulator, imports, exports and stops. Neither the password nor
// its stored form may then be found in the journal, the dump files,
// "last_import.json", the service's own output, the reports of its
// commissioning check or what it sent the exchange server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/test_support.h"
#include "shared/config/password.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/process.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using namespace std::chrono_literals;

constexpr char kSeed[] = R"(
INSERT INTO fb_odo (id, name, flag1) VALUES (77, 'Main', 1);
INSERT INTO fb_odo2 (ob, kont) VALUES (77, 'ABCD00000AC0');
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC0', 'Gate 1', 0);
INSERT INTO fb_evn VALUES (1501, '2026-12-13 07:00:00', 3, 0, 'ABCD00000AC0', NULL, '00A1B2C3');
INSERT INTO fb_evn VALUES (1502, '2026-12-13 07:01:00', 5, 0, 'ABCD00000AC0', NULL, '00A1B2C3');
)";

constexpr char kUsers[] = R"({"d":[{"t":"T1","n":"Ivanov Ivan","k":"00A1B2C3","c":"Sales"}]})"
                          "\n";

// The service in a program folder of its own, run until stopped.
class ServiceRun {
 public:
  explicit ServiceRun(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    const char* bin = std::getenv("ORLEN_BIN");
    if (bin == nullptr) throw std::runtime_error("ORLEN_BIN is not set");
    fs::copy_file(fs::path(bin) / "orlenbridge_svc", folder_ / "orlenbridge_svc");
    fs::create_symlink(db::PackagedClientLibrary(), folder_ / "libfbclient.so");
  }

  void Start() {
    service_.emplace(std::vector<std::string>{Program()}, folder_ / "stdout", folder_ / "stderr");
  }

  // True once every line is in the journal.
  bool WaitForLines(const std::vector<std::string>& parts) {
    return testing::WaitUntil([&] {
      const std::string journal = ReadFile(folder_ / "orlenbridge.log");
      return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return journal.find(part) != std::string::npos;
      });
    });
  }

  // orlenbridge_svc -check with `args`, run to its end, its output in the
  // file `out` of the folder (and `out` + ".err"); gives the exit status.
  int Check(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), Program());
    testing::Process check(args, folder_ / out, folder_ / (out + ".err"));
    return check.Wait(60s).value_or(-1);
  }

  // SIGTERM; the exit status, or nothing after 30 s.
  std::optional<int> Stop() { return service_->Stop(30s); }

 private:
  std::string Program() const { return (folder_ / "orlenbridge_svc").string(); }

  fs::path folder_;
  std::optional<testing::Process> service_;
};

struct Case {
  const char* name;
  // The password the configuration holds; nothing: the server's own.
  std::optional<std::string> password;
  std::vector<std::string> wait_for;  // journal texts that end the run
  std::vector<std::string> written;   // files the run must have written
  int check_status;                   // of orlenbridge_svc -check
};

// Test listings show the case's name, not the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class PasswordExposure : public ::testing::TestWithParam<Case> {};

TEST_P(PasswordExposure, NeitherThePasswordNorItsStoredFormLeaves) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  const Case& c = GetParam();
  const std::string password = c.password.value_or(db::testing::ServerPassword());
  const std::string stored = EncodeStoredPassword(password);

  db::testing::TempFolder folder(std::string("security-password-") + c.name);
  db::testing::CreateTestDatabase(folder.Path());
  {
    db::Connection seed(db::testing::EmbeddedSettings(folder.Path() + "/cbase.fdb"));
    seed.Open();
    db::RunScript(seed, kSeed);
  }  // closed: from here on only the server opens the file

  testing::TempDir sim_dir;
  testing::WriteFile(sim_dir / "users.json", kUsers);
  testing::SimProcess sim(sim_dir, {"--port", "0", "--users", sim_dir / "users.json", "--events",
                                    sim_dir / "events.jsonl", "--verbose"});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();

  const fs::path program = fs::path(folder.Path()) / "program";
  ServiceRun service(program);
  std::ofstream(program / "orlenbridge.ini")
      << "[ZUR_DB]\npath=127.0.0.1:" << folder.Path() << "\nuser=SYSDBA\npassword=" << stored
      << "\n[ZUR]\ndebug=1\nid=SEC\nport=" << testing::FreePort()
      << "\n[EXCHANGE_WEB]\nimport_url=" << sim.Url("/import")
      << "\nexport_url=" << sim.Url("/export")
      << "\nlogin=L0042\nimport_interval=720\nexport_interval=1\n";
  service.Start();
  bool reached = service.WaitForLines(c.wait_for);
  EXPECT_EQ(service.Stop(), 0);
  ASSERT_TRUE(reached) << ReadFile(program / "orlenbridge.log");
  // The check reports the configuration and the database's answers.
  EXPECT_EQ(service.Check({"-check"}, "check.txt"), c.check_status);
  EXPECT_EQ(service.Check({"-check", "-json"}, "check.json"), c.check_status);
  // Stopped: "-status" says so, with the last state the service published.
  EXPECT_EQ(service.Check({"-status"}, "status.txt"), 2);
  EXPECT_EQ(service.Check({"-status", "-json"}, "status-report.json"), 2);

  // Everything the service wrote into its folder, its output, and what the
  // exchange server received (the simulator prints every request).
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(program)) {
    std::string name = entry.path().filename().string();
    if (name == "orlenbridge.ini" || name == "orlenbridge_svc" || name == "libfbclient.so")
      continue;
    files.push_back(entry.path());
  }
  for (const std::string& name : c.written) {
    bool found = false;
    for (const auto& f : files) found = found || f.filename().string().starts_with(name);
    EXPECT_TRUE(found) << name << " was not written";
  }
  files.push_back(sim_dir / "sim.out");
  files.push_back(sim_dir / "events.jsonl");
  for (const auto& file : files) {
    std::string text = ReadFile(file);
    EXPECT_EQ(text.find(password), std::string::npos) << file << ":\n" << text;
    EXPECT_EQ(text.find(stored), std::string::npos) << file << ":\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PasswordExposure,
    ::testing::Values(
        // The right password: a whole import and a whole export with dumps.
        Case{"Right",
             std::nullopt,
             {"[ExExportThread][INFO]DB connection successful 127.0.0.1:",
              "[ExImportThread][INFO]End session #1 (add,delete,modify) 1,0,0",
              "[ExExportThread][INFO]End session. Events sent:2"},
             {"orlenbridge.log", "last_import.json", "tx_", "status.json", "stdout", "stderr",
              "check.txt", "check.json", "status.txt", "status-report.json"},
             0},
        // A wrong one: both workers report the refused login.
        Case{"Wrong",
             "Wr0ng'Pa$$w\"rd-9Q",
             {"[ExImportThread][ERROR]DB:", "[ExExportThread][ERROR]DB:",
              "Your user name and password are not defined"},
             {"orlenbridge.log", "status.json", "stdout", "stderr", "check.txt", "check.json",
              "status.txt", "status-report.json"},
             3}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace orlen
