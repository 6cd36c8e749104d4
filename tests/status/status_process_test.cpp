// "orlenbridge_svc -status" on the demo's installation: the database through
// the Firebird server, the exchange simulator and the service as real
// processes, the report taken as a monitoring system takes it (exit status,
// first line), and what systemd is told through a socket of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "service/db/test_support.h"
#include "shared/config/password.h"
#include "shared/status/service_state.h"
#include "tests/support/files.h"
#include "tests/support/site.h"

namespace orlen::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;

struct Report {
  int status = -1;
  std::string text;
  std::string FirstLine() const { return text.substr(0, text.find('\n')); }
};

class StatusRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    site_ = std::make_unique<Site>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    site_->StartSimulator();
    notify_path_ = site_->Root() + "/notify";
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(notify_path_.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, notify_path_.c_str(), notify_path_.size());
    ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{.tv_sec = 0, .tv_usec = 100000};
    setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Taken as systemd takes them: at once, all the time.
    listener_ = std::thread([this] {
      char buf[1024];
      while (!stop_listening_) {
        const ssize_t n = recv(notify_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard lock(mutex_);
        told_.emplace_back(buf, static_cast<size_t>(n));
      }
    });
  }
  void TearDown() override {
    site_.reset();
    stop_listening_ = true;
    if (listener_.joinable()) listener_.join();
    if (notify_ >= 0) close(notify_);
  }

  void Install(int interval) {
    demo::ServiceSettings settings;
    settings.import_interval = interval;
    settings.export_interval = interval;
    settings.export_settle = 0;
    settings.debug = false;
    settings_ = site_->InstallService(settings);
  }
  void Start() { site_->StartService({.env = {"NOTIFY_SOCKET=" + notify_path_}}); }

  // orlenbridge_svc -status with `args`, run to its end.
  Report Status(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {site_->ProgramFolder() + "orlenbridge_svc", "-status"});
    const std::string out = site_->Root() + "/status.out";
    testing::Process status(args, out, site_->Root() + "/status.err");
    Report r;
    r.status = status.Wait(30s).value_or(-1);
    r.text = ReadFile(out);
    return r;
  }

  // Everything systemd was told so far.
  std::vector<std::string> Notifications() {
    std::lock_guard lock(mutex_);
    return told_;
  }

  std::string StateFile() const { return site_->ProgramFolder() + kStateFileName; }

  // The journal's messages from `from` on that begin with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix, size_t from = 0) {
    std::vector<std::string> found;
    const std::vector<std::string> journal = site_->Journal();
    for (size_t i = from; i < journal.size(); ++i)
      if (journal[i].starts_with(prefix)) found.push_back(journal[i]);
    return found;
  }
  bool WaitForLine(const std::string& prefix, size_t from = 0, std::chrono::seconds limit = 60s) {
    const bool seen = site_->WaitForJournal(
        [&](const std::vector<std::string>& journal) {
          for (size_t i = from; i < journal.size(); ++i)
            if (journal[i].starts_with(prefix)) return true;
          return false;
        },
        limit);
    if (!seen) ADD_FAILURE() << "no line " << prefix << "\n" << ReadFile(Log());
    return seen;
  }
  std::string Log() const { return site_->ProgramFolder() + "orlenbridge.log"; }

  std::unique_ptr<Site> site_;
  demo::ServiceSettings settings_;
  std::string notify_path_;
  int notify_ = -1;
  std::thread listener_;
  std::atomic<bool> stop_listening_{false};
  std::mutex mutex_;
  std::vector<std::string> told_;
};

TEST_F(StatusRun, HealthyIsOkWithTheCountsThenStoppedOrKilledIsNotRunning) {
  Install(1);
  Start();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 "));
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:"));
  const std::string sent =
      Lines("[ExExportThread][INFO]End session. Events sent:").front().substr(47);

  Report r = Status();
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(r.FirstLine().starts_with("ORLENBRIDGE OK - import succeeded ")) << r.text;
  EXPECT_NE(r.text.find(": succeeded; 4 added, 0 removed, 0 changed; passed over 0 users, 0 "
                        "divisions\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find(": succeeded; " + sent + " events sent\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("; lag 0 s (no event waited at "), std::string::npos) << r.text;

  Report json = Status({"-json"});
  EXPECT_EQ(json.status, 0) << json.text;
  const nlohmann::json j = nlohmann::json::parse(json.text);
  EXPECT_EQ(j["state"], "OK");
  EXPECT_EQ(j["pid"], site_->Service()->Pid());
  EXPECT_EQ(j["status"]["import"]["last_session"]["added"], 4);
  EXPECT_EQ(j["status"]["export"]["last_session"]["events_sent"], std::stoi(sent));
  EXPECT_EQ(j["export"]["lag_seconds"], 0);

  // systemd was told the start and each change in one line.
  const std::vector<std::string> told = Notifications();
  EXPECT_NE(std::find(told.begin(), told.end(), "READY=1"), told.end());
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& m) {
    return m.starts_with("STATUS=Import succeeded ") && m.find("; export succeeded ") != m.npos &&
           m.find(", lag 0 s") != m.npos && m.find('\n') == m.npos;
  })) << ::testing::PrintToString(told);

  // No secret in the file: neither the password (plain or stored), nor the
  // login, nor an address.
  const std::string state = ReadFile(StateFile());
  for (const std::string& secret :
       {settings_.password, EncodeStoredPassword(settings_.password), settings_.login,
        std::string("http://"), std::string("127.0.0.1")})
    EXPECT_EQ(state.find(secret), std::string::npos) << secret << " in\n" << state;

  // Stopped in order: not running, and the file says when it stopped.
  ASSERT_EQ(site_->StopService(), 0);
  r = Status();
  EXPECT_EQ(r.status, 2) << r.text;
  EXPECT_TRUE(r.FirstLine().starts_with(
      "ORLENBRIDGE CRITICAL - the service is not running; it stopped at "))
      << r.text;
  const std::string stopped_file = ReadFile(StateFile());

  // Killed: not running either, and told apart from the orderly stop.
  size_t from = site_->Journal().size();
  Start();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 ", from));
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:", from));
  EXPECT_EQ(Status().status, 0);
  site_->Service()->Signal(SIGKILL);
  site_->Service()->Wait(10s);
  r = Status();
  EXPECT_EQ(r.status, 2) << r.text;
  EXPECT_TRUE(
      r.FirstLine().starts_with("ORLENBRIDGE CRITICAL - the service is not running; it "
                                "ended without a stop (killed or crashed)"))
      << r.text;

  // A file left by an earlier run (a backup put back, say) while the service
  // runs: stale, whatever it says.
  from = site_->Journal().size();
  Start();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 ", from));
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:", from));
  testing::WriteFile(StateFile(), stopped_file);
  r = Status();
  EXPECT_EQ(r.status, 3) << r.text;
  EXPECT_NE(r.FirstLine().find(" but the status file is stale: process "), std::string::npos)
      << r.text;
}

TEST_F(StatusRun, ExchangeServerDownWarnsWithTheJournalsErrorThenCriticalThenRecovers) {
  Install(0);  // a session at every pass
  Start();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #1 "));
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:"));
  // Meanwhile the file is replaced at every session: never seen half-written.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done) {
      std::string why;
      if (!ReadStateFile(StateFile(), why)) ++bad;
      ++reads;
    }
  });
  EXPECT_EQ(Status().status, 0);

  const int port = site_->SimulatorPort();
  site_->Simulator()->Signal(SIGKILL);
  site_->Simulator()->Wait(10s);
  const size_t from = site_->Journal().size();
  ASSERT_TRUE(WaitForLine("[ExImportThread][ERROR]", from));
  Report r = Status();
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_TRUE(r.FirstLine().starts_with("ORLENBRIDGE WARNING - import failed ")) << r.text;
  // The error as the journal wrote it.
  const std::vector<std::string> errors = Lines("[ExImportThread][ERROR]", from);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [&](const std::string& line) {
                            return r.FirstLine().find(": " + line.substr(23) + ";") !=
                                   std::string::npos;
                          }))
      << ::testing::PrintToString(errors) << "\n"
      << r.text;

  // Time passes without a success: critical, with the limits given.
  std::this_thread::sleep_for(3s);
  r = Status({"-critical-import=2s", "-critical-export=2s"});
  EXPECT_EQ(r.status, 2) << r.text;
  EXPECT_TRUE(r.FirstLine().starts_with("ORLENBRIDGE CRITICAL - import has not succeeded for "))
      << r.text;
  r = Status({"-critical-import=later"});
  EXPECT_EQ(r.status, 3) << r.text;

  // The server is back.
  site_->StartSimulator({"--port", std::to_string(port)});
  const size_t back = site_->Journal().size();
  ASSERT_TRUE(WaitForLine("[ExImportThread][INFO]End session #", back));
  ASSERT_TRUE(WaitForLine("[ExExportThread][INFO]End session. Events sent:", back));
  r = Status();
  EXPECT_EQ(r.status, 0) << r.text;
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(reads, 100);
  EXPECT_EQ(site_->StopService(), 0);
}

}  // namespace
}  // namespace orlen::e2e
