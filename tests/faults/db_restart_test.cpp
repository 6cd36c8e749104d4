// The Firebird server stopped in the middle of an import session and again in
// the middle of an export session, then started again, while the service runs
// as a real process. The service must recover by itself (the journal shows
// the error and the reconnection), the database must end up as the reply asks
// and the exchange server must hold every exported event of the scheme's
// doors, none twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service/db/test_support.h"
#include "shared/config/settings.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

constexpr int kUsers = 2000;
constexpr int kEventsBeforeStart = 20000;
constexpr int kEventsOfTheExportStop = 50000;
constexpr auto kDown = 3s;  // how long the server stays away

class DatabaseRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    outage_ = std::make_unique<DatabaseOutage>();
    site_ = std::make_unique<e2e::Site>("db-restart");
    database_ = std::make_unique<Database>(site_->DatabaseFolder() + "/cbase.fdb");
  }

  void TearDown() override {
    site_.reset();
    outage_.reset();  // the server runs again, whatever happened
  }

  std::string Control() const { return site_->Root() + "/exchange/control"; }
  std::string AnswerLogFile() const { return site_->Root() + "/exchange/answers.log"; }

  // The index of the first message from `from` on that begins with `prefix`,
  // or nothing.
  std::optional<size_t> Find(const Rows& journal, size_t from, const std::string& prefix) {
    for (size_t i = from; i < journal.size(); ++i)
      if (journal[i].starts_with(prefix)) return i;
    return std::nullopt;
  }

  // Waits until, after position `from`, the worker logged an error and later
  // a new connection.
  void ExpectErrorThenReconnection(size_t from, const std::string& worker) {
    const bool recovered = site_->WaitForJournal(
        [&](const Rows& journal) {
          auto error = Find(journal, from, "[" + worker + "][ERROR]");
          return error && Find(journal, *error, "[" + worker + "][INFO]DB connection successful");
        },
        90s);
    EXPECT_TRUE(recovered) << worker << "\n" << JournalText(from);
  }

  std::string JournalText(size_t from = 0) {
    std::string text;
    const Rows journal = site_->Journal();
    for (size_t i = from; i < journal.size(); ++i) text += journal[i] + "\n";
    return text;
  }

  std::unique_ptr<DatabaseOutage> outage_;
  std::unique_ptr<e2e::Site> site_;
  std::unique_ptr<Database> database_;
};

TEST_F(DatabaseRestart, InTheMiddleOfAnImportAndOfAnExportSession) {
  const std::vector<ReplyUser> users = MakeUsers(kUsers);
  site_->WriteUsers(ReplyJson(users));
  testing::WriteFile(Control(), "--delay-ms 0");
  site_->StartSimulator({"--control", Control(), "--answer-log", AnswerLogFile()});
  demo::ServiceSettings settings;
  settings.import_interval = 0;
  settings.export_interval = 0;
  settings.debug = false;
  site_->InstallService(settings);
  WriteSetting(site_->ProgramFolder() + "orlenbridge.ini", "ZUR_DB", "path",
               outage_->ServicePath(site_->Root() + "/db"));
  AddEvents(*database_, kEventsBeforeStart);
  site_->StartService();

  // 1. The import has stored some of the users, not all: the server goes.
  const std::string owned = "SELECT count(*) FROM fb_usr WHERE dop4='Orlenbridge'";
  ASSERT_TRUE(WaitUntil([&] { return database_->Number(owned) >= kUsers / 10; }, 120s))
      << JournalText();
  const size_t import_stop = site_->Journal().size();
  outage_->Stop();
  std::this_thread::sleep_for(kDown);
  outage_->Start();
  const int64_t stored_before = database_->Number(owned);
  EXPECT_LT(stored_before, kUsers) << "the import session was over before the stop";
  ExpectErrorThenReconnection(import_stop, "ExImportThread");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return OwnedUsers(*database_) == ExpectedUsers(users) &&
               OwnedKeys(*database_) == ExpectedKeys(users);
      },
      120s))
      << JournalText(import_stop);

  // 2. An export session with many events is under way (collecting them, or
  // waiting for the server's answer to their upload): the server goes.
  testing::WriteFile(Control(), "--only upload --delay-ms 3000");
  AddEvents(*database_, kEventsOfTheExportStop);
  const size_t export_mark = site_->Journal().size();
  ASSERT_TRUE(site_->WaitForJournal(
      [&](const Rows& journal) {
        return Find(journal, export_mark, "[ExExportThread][INFO]Start session (LEID=").has_value();
      },
      60s));
  const size_t export_stop = site_->Journal().size();
  outage_->Stop();
  std::this_thread::sleep_for(kDown);
  outage_->Start();
  testing::WriteFile(Control(), "--delay-ms 0");
  ExpectErrorThenReconnection(export_stop, "ExExportThread");

  const std::set<int64_t> exported = ExportedEventIds(*database_);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::multiset<int64_t> received = ReceivedEventIds(site_->EventsFile());
        return std::set<int64_t>(received.begin(), received.end()) == exported;
      },
      120s))
      << JournalText(export_stop);
  const std::multiset<int64_t> received = ReceivedEventIds(site_->EventsFile());
  EXPECT_EQ(received.size(), exported.size());
  const AnswerLog uploads = ReadAnswerLog(AnswerLogFile());
  EXPECT_EQ(uploads.unexplained_resends, 0) << "events sent again that the server had acknowledged";

  // The import is still in step, and the service stops in order.
  EXPECT_EQ(OwnedUsers(*database_), ExpectedUsers(users));
  EXPECT_EQ(OwnedKeys(*database_), ExpectedKeys(users));
  const KeyDefects defects = CountKeyDefects(*database_);
  std::printf(
      "import stopped with %lld of %d users stored; events exported: %zu, received: %zu, "
      "uploads: %lld, resent: %lld; keys without history %lld, schedule %lld, notice %lld\n",
      static_cast<long long>(stored_before), kUsers, exported.size(), received.size(),
      static_cast<long long>(uploads.uploads), static_cast<long long>(uploads.Resent()),
      static_cast<long long>(defects.without_history),
      static_cast<long long>(defects.without_schedule),
      static_cast<long long>(defects.without_notice));
  EXPECT_EQ(defects.any, 0) << "keys left incomplete by the stop";
  ASSERT_TRUE(site_->Service()->Running());
  EXPECT_EQ(site_->StopService(), 0);
}

// The process of the Firebird server: the server program whose parent is not
// one itself; 0 when none runs. A zombie does not count, nor a private server
// (FIREBIRD names a folder of its own) that another program runs on its own port.
pid_t ServerProcess() {
  namespace fs = std::filesystem;
  auto is_private = [](const std::string& pid) {
    std::ifstream environ("/proc/" + pid + "/environ");
    std::string variable;
    while (std::getline(environ, variable, '\0'))
      if (variable.rfind("FIREBIRD=", 0) == 0) return true;
    return false;
  };
  auto is_server = [&](const std::string& pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + pid + "/exe", ec) == "/usr/sbin/firebird" &&
           !is_private(pid);
  };
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || !is_server(pid)) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string skip, parent;
    stat >> skip >> skip >> skip >> parent;
    if (!is_server(parent)) return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

std::string Script() {
  const char* source = std::getenv("ORLEN_SOURCE");
  return std::string(source != nullptr ? source : ORLEN_SOURCE_DIR) + "/scripts/firebird-server.sh";
}

// scripts/firebird-server.sh stop, given a server that does not end on SIGTERM
// (stopped with SIGSTOP, as one that hangs in its shutdown) and a pid file that
// names another process: the other process is left alone, and the server is
// killed after a few seconds.
TEST(ServerScript, StopKillsAServerThatStaysAndTrustsNoStalePidFile) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  if (DatabaseOutage().Forwarded()) GTEST_SKIP() << "the server itself is not to be stopped";
  const pid_t server = ServerProcess();
  ASSERT_GT(server, 0);
  // Whatever happens below, the server runs again afterwards.
  struct StartAgain {
    pid_t server;
    ~StartAgain() {
      kill(server, SIGCONT);
      std::system(
          (Script() + " start " + db::testing::ServerPassword() + " >/dev/null 2>&1").c_str());
    }
  } start_again{server};
  testing::Process other({"/bin/sleep", "60"}, "/dev/null", "/dev/null");
  db::testing::TempFolder folder("server-script");
  const std::string pid_file = folder.Path() + "/firebird.pid";
  std::ofstream(pid_file) << other.Pid() << "\n";

  ASSERT_EQ(kill(server, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(
      ("ORLEN_FB_PIDFILE=" + pid_file + " " + Script() + " stop >/dev/null 2>&1").c_str());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(db::testing::ServerRunning());
  EXPECT_EQ(ServerProcess(), 0);
  EXPECT_GE(took, std::chrono::seconds(2));  // SIGTERM had its chance
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  EXPECT_TRUE(other.Running()) << "the process of the stale pid file was ended";
}

}  // namespace
}  // namespace orlen::faults
