// The built orlenbridge_svc, run as a real process in a program folder of its
// own, with a real client library, real signals and real HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/service_host.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/process.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using namespace std::chrono_literals;

const std::string kBanner = "[Main][INFO]Service v.1.0.0 STARTS " + std::string(55, '*');

// A program folder with a copy of the service in it.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-svc-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* bin = std::getenv("ORLEN_BIN");
    ASSERT_NE(bin, nullptr) << "ORLEN_BIN is not set";
    fs::copy_file(fs::path(bin) / "orlenbridge_svc", dir_ / "orlenbridge_svc");
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_ / "notify").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{.tv_sec = 60, .tv_usec = 0};
    setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void TearDown() override {
    service_.reset();
    close(notify_);
    fs::remove_all(dir_);
  }

  void LinkClientLibrary() {
    fs::create_symlink("/usr/lib/x86_64-linux-gnu/libfbclient.so.2", dir_ / "libfbclient.so");
  }
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "orlenbridge.ini") << text; }
  // Settings that pass every check; nothing listens at the addresses.
  std::string Ini(const std::string& port, const std::string& debug = "0") const {
    return "[ZUR_DB]\npath=" + (dir_ / "db").string() + "\n[ZUR]\ndebug=" + debug +
           "\nport=" + port +
           "\n[EXCHANGE_WEB]\nexport_url=http://127.0.0.1:1/e\nimport_url=http://127.0.0.1:1/i\n"
           "login=site\n";
  }

  void Start(std::vector<std::string> args = {}) {
    service_ = Spawn(std::move(args), dir_ / "stdout", dir_ / "stderr");
  }

  // Another process of the folder's program, its output going to the files
  // given, told where systemd would listen.
  std::unique_ptr<testing::Process> Spawn(std::vector<std::string> args, const fs::path& out,
                                          const fs::path& err) {
    args.insert(args.begin(), (dir_ / "orlenbridge_svc").string());
    return std::make_unique<testing::Process>(
        args, out, err,
        testing::ProcessOptions{.env = {"NOTIFY_SOCKET=" + (dir_ / "notify").string()}});
  }

  // The exit status, or nothing when the process is still running after 20 s.
  std::optional<int> Wait() { return service_->Wait(20s); }

  std::optional<int> Run(std::vector<std::string> args = {}) {
    Start(std::move(args));
    return Wait();
  }

  // The next state systemd would receive, or "" after 60 s without one. The
  // status lines the service sends as it goes are not states: passed over.
  std::string Notification() {
    char buf[1024];
    for (;;) {
      ssize_t n = recv(notify_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      std::string message(buf, static_cast<size_t>(n));
      if (!message.starts_with("STATUS=")) return message;
    }
  }

  std::vector<std::string> Journal() {
    std::vector<std::string> out;
    std::string text = ReadFile(dir_ / "orlenbridge.log");
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      std::string line = text.substr(start, end - start);
      out.push_back(line.substr(line.find(']') + 1));
      start = end + 2;
    }
    return out;
  }

  // The host's own lines; the workers write theirs in between.
  std::vector<std::string> MainLines() {
    std::vector<std::string> out;
    for (auto& line : Journal())
      if (line.starts_with("[Main]")) out.push_back(line);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<testing::Process> service_;
  int notify_ = -1;
};

TEST_F(ProcessTest, NoClientLibrary) {
  uint16_t port = testing::FreePort();
  WriteIni(Ini(std::to_string(port)));
  Start();
  EXPECT_NE(Wait().value_or(0), 0);
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{kBanner, "[Main][ERROR]Library libfbclient.so not found"}));
  // Refused before READY=1, so systemd never shows it running.
  timeval tv{.tv_sec = 0, .tv_usec = 100000};
  setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(Notification(), "");
}

// A 2.5 client would pass as a 64-bit library and then load in no worker.
TEST_F(ProcessTest, ClientLibraryOlderThanFirebird3) {
  fs::copy_file(ORLEN_OLD_CLIENT_STAND_IN, dir_ / "libfbclient.so");
  WriteIni(Ini(std::to_string(testing::FreePort())));
  EXPECT_EQ(Run(), kExitStartRefused);
  const std::string line =
      "[Main][ERROR]Library libfbclient.so has no fb_get_master_interface: the service needs the "
      "Firebird 3.0 or later client";
  EXPECT_EQ(Journal(), (std::vector<std::string>{kBanner, line}));
  // The system log (standard error here) has it too.
  EXPECT_EQ(ReadFile(dir_ / "stderr"), line + "\n");
}

TEST_F(ProcessTest, ClientLibraryThatIsNot64Bit) {
  std::string elf32(52, '\0');
  elf32.replace(0, 4,
                "\x7F"
                "ELF");
  elf32[4] = 1;   // 32-bit
  elf32[5] = 1;   // little-endian
  elf32[18] = 3;  // i386
  for (const std::string& bytes : {elf32, std::string("not a library\n")}) {
    fs::remove(dir_ / "orlenbridge.log");
    std::ofstream(dir_ / "libfbclient.so", std::ios::binary) << bytes;
    EXPECT_NE(Run().value_or(0), 0);
    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             kBanner, "[Main][ERROR]64-bit library libfbclient.so required"}));
  }
}

TEST_F(ProcessTest, ChecksInOrder) {
  LinkClientLibrary();
  struct Case {
    const char* ini;
    const char* error;
  } cases[] = {
      {"", "[Main][ERROR]Database path not specified"},
      {"[ZUR_DB]\npath=\n[EXCHANGE_WEB]\nexport_url=\n",
       "[Main][ERROR]Database path not specified"},
      {"[ZUR_DB]\npath=p\n", "[Main][ERROR]Exchange server export URL not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=e\n",
       "[Main][ERROR]Exchange server import URL not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=e\nimport_url=i\nlogin=\n",
       "[Main][ERROR]Exchange server login not specified"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "orlenbridge.log");
    WriteIni(c.ini);
    // Not restarted by systemd: only somebody mending the settings helps.
    EXPECT_EQ(Run(), kExitStartRefused) << c.error;
    EXPECT_EQ(Journal(), (std::vector<std::string>{kBanner, c.error}));
  }
}

TEST_F(ProcessTest, StartsServesAndStopsOnSignal) {
  LinkClientLibrary();
  std::ofstream(dir_ / "users.txt", std::ios::binary) << "[{\"n\":\"\xC8\xE2\xE0\xED\"}]\n";
  for (int signal_number : {SIGTERM, SIGINT}) {
    fs::remove(dir_ / "orlenbridge.log");
    uint16_t port = testing::FreePort();
    WriteIni(Ini(std::to_string(port)));
    Start();
    ASSERT_EQ(Notification(), "READY=1");
    std::vector<std::string> log = MainLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], kBanner);
    EXPECT_EQ(log[1], "[Main][INFO]Statistics server running on port " + std::to_string(port));
    std::string answer = testing::RawExchange(port, "GET /users HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(answer.ends_with("\r\n\r\n[{\"n\":\"Иван\"}]\r\n")) << answer;

    service_->Signal(signal_number);
    EXPECT_EQ(Notification(), "STOPPING=1");
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(Journal().back(), "[Main][INFO]Service STOPPED");
  }
}

// Two copies from one folder would import the same users twice into one
// database and write one journal.
TEST_F(ProcessTest, SecondCopyFromTheSameFolderRefusesAndTouchesNothing) {
  LinkClientLibrary();
  WriteIni(Ini(std::to_string(testing::FreePort())));
  Start();
  ASSERT_EQ(Notification(), "READY=1");
  // The first copy keeps writing its status file, each time through a
  // temporary file beside it that lives for a moment: not counted.
  auto names = [this] {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (!name.starts_with("status.json.")) out.insert(name);
    }
    return out;
  };
  const std::set<std::string> before = names();

  const fs::path out = dir_.string() + "-second.out", err = dir_.string() + "-second.err";
  std::unique_ptr<testing::Process> second = Spawn({}, out, err);
  EXPECT_EQ(second->Wait(20s), kExitStartRefused);
  second.reset();  // killed if still running: the fault this test is about
  EXPECT_EQ(ReadFile(err), "Service is already running from " + dir_.string() + "/ (pid " +
                               std::to_string(service_->Pid()) + ")\n");
  EXPECT_EQ(ReadFile(out), "");
  fs::remove(out);
  fs::remove(err);
  EXPECT_EQ(names(), before);
  timeval tv{.tv_sec = 0, .tv_usec = 100000};
  setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(Notification(), "");  // never reported itself to systemd
  tv.tv_sec = 60;
  tv.tv_usec = 0;
  setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // The first copy runs on undisturbed, and its journal holds one start.
  service_->Signal(SIGTERM);
  EXPECT_EQ(Notification(), "STOPPING=1");
  EXPECT_EQ(Wait(), 0);
  std::vector<std::string> log = MainLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), kBanner), 1);
  EXPECT_EQ(log.back(), "[Main][INFO]Service STOPPED");

  // The lock went with the first copy: the folder starts again.
  Start();
  EXPECT_EQ(Notification(), "READY=1");
}

TEST_F(ProcessTest, PortTakenServiceRunsWithoutStatistics) {
  LinkClientLibrary();
  uint16_t port = testing::FreePort();
  testing::Socket other = testing::ListenOn(port);
  WriteIni(Ini(std::to_string(port)));
  Start();
  ASSERT_EQ(Notification(), "READY=1");
  service_->Signal(SIGTERM);
  EXPECT_EQ(Notification(), "STOPPING=1");
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(MainLines(), (std::vector<std::string>{kBanner, "[Main][INFO]Service STOPPED"}));
  EXPECT_EQ(Journal().back(), "[Main][INFO]Service STOPPED");
}

// Fixed ports: a case is skipped when something else holds its port.
TEST_F(ProcessTest, PortRule) {
  LinkClientLibrary();
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {{"1024", 1024}, {"49151", 49151}, {"1023", 7555}, {"49152", 7555}, {"abc", 7555}};
  for (const auto& c : cases) {
    if (!testing::PortIsFree(c.port)) {
      std::printf("port %u is busy; case \"%s\" skipped\n", c.port, c.text);
      continue;
    }
    fs::remove(dir_ / "orlenbridge.log");
    WriteIni(Ini(c.text));
    Start();
    ASSERT_EQ(Notification(), "READY=1") << c.text;
    EXPECT_EQ(MainLines().at(1),
              "[Main][INFO]Statistics server running on port " + std::to_string(c.port))
        << c.text;
    EXPECT_FALSE(testing::RawExchange(c.port, "GET / HTTP/1.0\r\n\r\n").empty());
    service_->Signal(SIGTERM);
    EXPECT_EQ(Notification(), "STOPPING=1");
    EXPECT_EQ(Wait(), 0);
  }
}

TEST_F(ProcessTest, ErrorInTheStartGoesToTheSystemLog) {
  LinkClientLibrary();
  fs::create_directory(dir_ / "orlenbridge.log");  // the journal cannot be written
  WriteIni(Ini(std::to_string(testing::FreePort())));
  EXPECT_EQ(Run(), 1);  // a failure, which systemd restarts after a pause
  std::string err = ReadFile(dir_ / "stderr");
  EXPECT_TRUE(err.starts_with("Service failed on start: Cannot open file \"" +
                              (dir_ / "orlenbridge.log").string() + "\". Is a directory"))
      << err;
}

TEST_F(ProcessTest, UninstallWhenNotInstalled) {
  if (fs::exists("/etc/systemd/system/orlenbridge.service")) GTEST_SKIP() << "installed here";
  EXPECT_EQ(Run({"/UNINSTALL", "-Silent"}), 1);
  EXPECT_EQ(ReadFile(dir_ / "stderr"),
            "Service \"Orlenbridge\" failed to uninstall with error: \"The specified service does "
            "not exist as an installed service.\"\n");
  EXPECT_EQ(ReadFile(dir_ / "stdout"), "");
  EXPECT_FALSE(fs::exists(dir_ / "orlenbridge.log"));
}

}  // namespace
}  // namespace orlen
