// The statistics server of a running service under load: 1,000 idle
// connections held open while 10,000 requests are answered, none failing;
// malformed and oversized requests refused without harm; users.txt replaced
// while clients download it; 1,100 idle connections against a service whose
// open-file limit is 1,024 while both workers run a session at every pass.
// (Its memory under load is measured by the benchmarks, not here.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/stats_load_client.h"
#include "demo/site.h"
#include "service/db/test_support.h"
#include "service/stats/users_text.h"
#include "tests/faults/fault_support.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;

constexpr int kIdle = 1000;
constexpr int kRequests = 10000;
constexpr int kIdleBeyondTheLimit = 1100;

// The soft and hard open-file limits of a process, as /proc shows them.
std::string OpenFileLimits(pid_t pid) {
  std::istringstream limits(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return soft + ":" + hard;
  }
  return "?";
}

// CPU time (user and system) a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The service in its program folder, started with the open-file limit
// `limits` ("soft:hard"), as a service manager would set it.
std::unique_ptr<e2e::Process> StartService(const std::string& program, const std::string& limits,
                                           const std::string& root) {
  return std::make_unique<e2e::Process>(
      std::vector<std::string>{"/usr/bin/prlimit", "--nofile=" + limits,
                               program + "orlenbridge_svc"},
      root + "/service.out", root + "/service.err");
}

class StatsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clients' ends of 1,000 idle connections and the requests in
    // flight. The service starts with the common default of 1,024 and must
    // raise its own limit to the hard one to hold them.
    limit_ = RaiseOpenFileLimit(4096);
    if (limit_ < 2 * kIdle + 200) GTEST_SKIP() << "cannot open enough files (ulimit -n)";
    folder_ = std::make_unique<db::testing::TempFolder>(
        std::string("faults-stats-") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    demo::ServiceSettings settings;
    settings.database = folder_->Path() + "/no-database";  // the workers only log
    settings.exchange = "http://127.0.0.1:1";
    settings.stats_port = testing::FreePort();
    settings.debug = false;
    port_ = static_cast<uint16_t>(settings.stats_port);
    program_ = folder_->Path() + "/service/";
    demo::InstallService(program_, std::getenv("ORLEN_BIN"), settings);
    service_ = StartService(program_, "1024:" + std::to_string(limit_), folder_->Path());
    ASSERT_TRUE(WaitUntil([&] { return load::StatusOf(Get()) == 200; }, 30s));
    reference_ = Get();
  }

  std::string Get() { return load::Exchange(port_, "GET / HTTP/1.0\r\n\r\n"); }

  long limit_ = 0;
  std::unique_ptr<db::testing::TempFolder> folder_;
  std::string program_;
  uint16_t port_ = 0;
  std::unique_ptr<e2e::Process> service_;
  std::string reference_;
};

TEST_F(StatsLoad, IdleConnectionsHeldWhileRequestsAreAnswered) {
  load::LoadOptions options;
  options.port = port_;
  options.idle = kIdle;
  options.requests = kRequests;
  const load::LoadResult result = load::RunLoad(options);
  EXPECT_EQ(result.idle_opened, kIdle);
  EXPECT_EQ(result.answered, kRequests);
  EXPECT_EQ(result.failed, 0) << ::testing::PrintToString(result.failures);
  EXPECT_EQ(result.idle_answered, kIdle);
  EXPECT_FALSE(result.reference.empty());
  EXPECT_TRUE(service_->Running());
  const std::string raised = std::to_string(limit_) + ":" + std::to_string(limit_);
  EXPECT_EQ(OpenFileLimits(service_->Pid()), raised);
  std::printf("%d idle connections held, %d requests answered in %.1f s, %d failed\n",
              result.idle_opened, result.answered, result.seconds, result.failed);
}

TEST_F(StatsLoad, MalformedAndOversizedRequestsAreRefusedWithoutHarm) {
  const std::string huge_header =
      "GET / HTTP/1.0\r\nX-Pad: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  const std::string huge_target = "GET /" + std::string(1 << 20, 'b') + " HTTP/1.0\r\n\r\n";
  std::string many_headers = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 10000; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  many_headers += "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"garbage", "GARBAGE\r\n\r\n"},
      {"binary", std::string("\0\1\2\3\r\n\r\n", 8)},
      {"no version", "GET /\r\n\r\n"},
      {"bad version", "GET / HTTP/9.9x\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.0\r\nBroken header\r\n\r\n"},
      {"bad length", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n"},
      {"bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"1 MB header", huge_header},
      {"1 MB path", huge_target},
      {"10,000 headers", many_headers},
  };
  for (const Case& c : refused) {
    const std::string answer = load::Exchange(port_, c.bytes);
    EXPECT_NE(load::StatusOf(answer), 200) << c.name << ": " << answer.substr(0, 80);
    EXPECT_NE(answer, "timeout") << c.name;
    std::printf("%s: %s\n", c.name,
                answer.empty() ? "closed without an answer"
                               : ("status " + std::to_string(load::StatusOf(answer))).c_str());
    // No harm: the next request gets the same answer as before.
    EXPECT_EQ(Get(), reference_) << "after " << c.name;
  }

  // A body is never looked at: a 50 MB one is read, dropped and answered.
  const std::string big_post = "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(50 << 20) +
                               "\r\n\r\n" + std::string(50 << 20, 'x');
  EXPECT_EQ(load::StatusOf(load::Exchange(port_, big_post)), 200);
  // Methods that do not reach the handler.
  EXPECT_EQ(load::StatusOf(load::Exchange(port_, "DELETE / HTTP/1.0\r\n\r\n")), 405);
  EXPECT_EQ(Get(), reference_);
  EXPECT_TRUE(service_->Running());
}

// A user list of about `size` bytes in Windows-1251, one JSON object a line;
// `tag` goes into every line, so that two lists never share a line.
std::string UserList(size_t size, const std::string& tag) {
  std::string text = "[\r\n";
  for (int n = 1; text.size() < size; ++n)
    text += "{\"t\":\"" + tag + std::to_string(n) +
            "\",\"n\":\"\xCF\xE5\xF2\xF0\xEE\xE2 \xCF\xB8\xF2\xF0\",\"k\":\"0A1B2C3D\"},\r\n";
  return text + "]\r\n";
}

// One GET read slowly: a small receive window and a short pause after every
// piece, so that a download spans several replacements of the file. The
// whole answer, or what came before the connection ended.
std::string SlowDownload(uint16_t port) {
  testing::Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int window = 32 * 1024;
  setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "cannot connect";
  testing::SendAll(s, "GET / HTTP/1.0\r\n\r\n");
  std::string answer;
  char buf[32768];
  for (ssize_t n; (n = recv(s.fd(), buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answer;
}

TEST_F(StatsLoad, UsersFileReplacedWhileClientsDownloadGivesWholeAnswers) {
  const std::string versions[2] = {UserList(2 << 20, "A"), UserList(3 << 20, "B")};
  const std::string bodies[2] = {UsersTextToBody(versions[0]), UsersTextToBody(versions[1])};
  const std::string users = program_ + "users.txt";
  // A new version renamed over the old one, as a program that publishes the
  // list would do it.
  auto replace = [&](int version) {
    const std::string fresh = users + ".new";
    std::ofstream(fresh, std::ios::binary) << versions[version];
    std::filesystem::rename(fresh, users);
  };
  replace(1);
  std::atomic<int> generation{0};  // replacements so far
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 100; ++round) {
      replace(round % 2);
      ++generation;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    done = true;
  });
  std::atomic<int> whole[2] = {0, 0};
  std::atomic<int> spanning{0}, broken{0};
  std::mutex mutex;
  std::string first_broken;
  std::vector<std::thread> clients;
  for (int c = 0; c < 12; ++c) {
    clients.emplace_back([&] {
      while (!done) {
        const int before = generation;
        const std::string answer = SlowDownload(port_);
        const size_t end = answer.find("\r\n\r\n");
        const std::string body = end == std::string::npos ? "" : answer.substr(end + 4);
        const int which = body == bodies[0] ? 0 : body == bodies[1] ? 1 : -1;
        if (which < 0 || load::StatusOf(answer) != 200) {
          std::lock_guard lock(mutex);
          if (broken++ == 0) first_broken = answer.substr(0, 200);
          continue;
        }
        ++whole[which];
        if (generation != before) ++spanning;
      }
    });
  }
  writer.join();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(broken, 0) << first_broken;
  EXPECT_GT(whole[0], 0);
  EXPECT_GT(whole[1], 0);
  EXPECT_GT(spanning, 0) << "no download lasted over a replacement";
  std::printf(
      "100 replacements: %d whole old or new answers (%d of 2 MB, %d of 3 MB), %d of them "
      "downloaded over a replacement, %d broken\n",
      whole[0] + whole[1], whole[0].load(), whole[1].load(), spanning.load(), broken.load());
  EXPECT_TRUE(service_->Running());
}

// The journal's messages that begin with `prefix`.
int CountMessages(const std::vector<std::string>& journal, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      journal.begin(), journal.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
}

TEST(StatsLoadWithWorkers, IdleConnectionsBeyondTheLimitLeaveTheWorkersTheirSessions) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  if (RaiseOpenFileLimit(4096) < kIdleBeyondTheLimit + 300)
    GTEST_SKIP() << "cannot open enough files (ulimit -n)";
  e2e::Site site("stats-workers");
  site.StartSimulator();
  demo::ServiceSettings settings;
  settings.import_interval = 0;  // a session at every pass of each worker
  settings.export_interval = 0;
  // A session with new events would wait the settle time, longer than the
  // load lasts; the events are committed in id order.
  settings.export_settle = 0;
  settings.debug = false;
  settings = site.InstallService(settings);
  const auto port = static_cast<uint16_t>(settings.stats_port);
  // The default of a system that does not let a process raise it: the server
  // can hold 896 connections and keeps the rest for the workers.
  std::unique_ptr<e2e::Process> service =
      StartService(site.ProgramFolder(), "1024:1024", site.Root());
  const std::string import_end = "[ExImportThread][INFO]End session #";
  const std::string export_end = "[ExExportThread][INFO]End session. Events sent:";
  ASSERT_TRUE(site.WaitForJournal(
      [&](const Rows& journal) {
        return CountMessages(journal, import_end) > 0 && CountMessages(journal, export_end) > 0;
      },
      60s))
      << ReadFile(site.Root() + "/service.err");
  ASSERT_EQ(OpenFileLimits(service->Pid()), "1024:1024");

  // The workers alone, for comparison.
  const pid_t pid = service->Pid();
  auto sessions = [&] {
    const Rows journal = site.Journal();
    return std::pair(CountMessages(journal, import_end), CountMessages(journal, export_end));
  };
  const auto quiet_start = sessions();
  const double quiet_cpu_start = CpuSeconds(pid);
  std::this_thread::sleep_for(5s);
  const double quiet_cpu = (CpuSeconds(pid) - quiet_cpu_start) / 5;
  const auto quiet_end = sessions();

  // 1,100 idle connections, and events for the export to send meanwhile.
  const size_t journal_mark = site.Journal().size();
  const size_t events_before = site.ReceivedEvents().size();
  std::vector<testing::Socket> idle;
  for (int i = 0; i < kIdleBeyondTheLimit; ++i) idle.push_back(testing::Connect(port));
  std::thread events([&] { site.AddEvents(40, 200); });
  const auto load_start = sessions();
  const double load_cpu_start = CpuSeconds(pid);
  int answered = 0, refused = 0, other = 0;
  double slowest = 0;
  for (int probe = 0; probe < 40; ++probe) {  // 10 s
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = load::Exchange(port, "GET / HTTP/1.0\r\n\r\n", true, 5000);
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const int status = load::StatusOf(answer);
    if (status == 200)
      ++answered;
    else if (status == 503 || answer.empty())
      ++refused;
    else
      ++other;
    std::this_thread::sleep_for(250ms);
  }
  const double load_cpu = (CpuSeconds(pid) - load_cpu_start) / 10;
  const auto load_end = sessions();
  events.join();
  // Connections the server still holds: those it has not closed.
  int held = 0;
  for (const testing::Socket& s : idle) {
    pollfd p{s.fd(), POLLIN, 0};
    if (s.fd() >= 0 && poll(&p, 1, 0) == 0) ++held;
  }
  idle.clear();

  const int import_sessions = load_end.first - load_start.first;
  const int export_sessions = load_end.second - load_start.second;
  std::printf(
      "open-file limit 1024: %d of %d idle connections held; probes: %d answered, %d refused, "
      "%d other, slowest %.3f s; sessions in 10 s under load: import %d, export %d (alone in 5 s: "
      "%d, %d); service CPU %.3f s/s under load, %.3f s/s alone; events received %zu\n",
      held, kIdleBeyondTheLimit, answered, refused, other, slowest, import_sessions,
      export_sessions, quiet_end.first - quiet_start.first, quiet_end.second - quiet_start.second,
      load_cpu, quiet_cpu, site.ReceivedEvents().size() - events_before);
  EXPECT_EQ(held, 896);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(answered + refused, 40);
  // A client kept waiting would wait for its 60 s time-out.
  EXPECT_LT(slowest, 20.0) << "a client waited instead of being answered or refused";
  // Sessions go on: several of each while the idle connections are held.
  EXPECT_GE(import_sessions, 3);
  EXPECT_GE(export_sessions, 3);
  // No busy spin: the port's load adds well under a core.
  EXPECT_LT(load_cpu, quiet_cpu + 0.5);

  // (Within the minute of the first refusal.)
  const Rows journal = site.Journal();
  const Rows since(journal.begin() + static_cast<long>(journal_mark), journal.end());
  EXPECT_EQ(CountMessages(since, "[ExImportThread][ERROR]"), 0);
  EXPECT_EQ(CountMessages(since, "[ExExportThread][ERROR]"), 0);
  // One line for the refusals of this minute, not one per connection.
  EXPECT_EQ(CountMessages(journal, "[Main][ERROR]Statistics server busy"), 1);
  EXPECT_EQ(CountMessages(journal,
                          "[Main][ERROR]Statistics server busy, connections refused: 1 "
                          "(at most 896 at once)"),
            1);

  EXPECT_TRUE(WaitUntil([&] { return site.ReceivedEvents().size() > events_before; }, 30s))
      << "the export sent none of the events added under load";

  // The idle connections gone, clients are answered again.
  EXPECT_TRUE(WaitUntil(
      [&] { return load::StatusOf(load::Exchange(port, "GET / HTTP/1.0\r\n\r\n")) == 200; }, 10s));
  EXPECT_TRUE(service->Running());
}

}  // namespace
}  // namespace orlen::faults
