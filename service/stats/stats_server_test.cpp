/*
 * Drives the statistics server over real sockets on a free local port: through libcurl where a
 * parsed reply is enough, through raw exchanges where the exact bytes or the moment of sending
 * matter. One fixture activates a server with default options before the test body runs; the other
 * leaves that to the test, which first sets its own limits and then calls Start. Both keep
 * users.txt in a directory named after the process and the test, so that runs side by side do not
 * meet. The tests of a taken port and of the connection cap need neither fixture.
 */
#include "service/stats/stats_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/http.h"
#include "tests/support/wait.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::RawExchange;

struct Reply {
  long status = 0;
  std::string content_type;
  // What the Content-Length header announced, or -1 when curl knows no length. It is kept apart
  // from body so that a test can compare the announced size with the bytes that came.
  curl_off_t content_length = -1;
  std::string body;
};

// Curl may call this several times for one body, so the data is appended. Returning anything but
// the size it passed would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Only HEAD and POST change the request; another method name would still be sent as GET, which is
// why the tests of other methods write their bytes themselves. A failed transfer is recorded as a
// test failure, and the reply is returned with what it has.
Reply Fetch(const std::string& url, const char* method = "GET") {
  Reply r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  // With NOBODY curl sends HEAD and does not wait for the body that the length header announces.
  if (std::string(method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Setting the fields also turns the request into a POST. Curl keeps the pointer without copying
  // the text, which a literal allows.
  if (std::string(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"l\":\"x\"}");
  CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  // The string belongs to the curl handle, so it is copied before the cleanup; it stays null when
  // the reply has no such header.
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  if (type) r.content_type = type;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.content_length);
  curl_easy_cleanup(curl);
  return r;
}

class StatsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-stats-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    users_ = (dir_ / "users.txt").string();
    server_ = std::make_unique<StatsServer>(users_);
    port_ = testing::FreePort();
    // The server starts before users.txt exists: the path is looked up at each request, so a test
    // may write the file later.
    server_->Activate(port_);
  }
  void TearDown() override {
    // Destroying the server joins its thread, so no request is still reading the file when the
    // directory goes.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Rewrites the file in place. The temporary stream is closed at the end of the statement, so the
  // bytes are in the file before the next request is sent.
  void WriteUsers(const std::string& bytes) { std::ofstream(users_, std::ios::binary) << bytes; }
  std::string Url(const std::string& path = "/") {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  fs::path dir_;
  std::string users_;
  std::unique_ptr<StatsServer> server_;
  uint16_t port_ = 0;
};

TEST_F(StatsServerTest, NoFileGivesEmptyObject) {
  Reply r = Fetch(Url());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(r.content_length, 2);
  EXPECT_EQ(r.body, "{}");
}

TEST_F(StatsServerTest, FileContentsAsJsonText) {
  // Expected bodies: line breaks become CR LF, also after a last line without one; the UTF-8 mark
  // is dropped and Windows-1251 becomes UTF-8. A NUL ends the text, so "sec" is the last line and
  // "third" is gone. The s suffix keeps that NUL in the string, where a plain literal would end at
  // it.
  struct Case {
    const char* name;
    std::string file, body;
  } cases[] = {
      {"one line without break", "[{\"t\":\"17\"}]", "[{\"t\":\"17\"}]\r\n"},
      {"LF only", "[\n1,\n2]\n", "[\r\n1,\r\n2]\r\n"},
      {"UTF-8 mark and Cyrillic", "\xEF\xBB\xBF{\"n\":\"Петров Пётр\"}",
       "{\"n\":\"Петров Пётр\"}\r\n"},
      {"Windows-1251", "{\"n\":\"\xCF\xE5\xF2\xF0\xEE\xE2\"}", "{\"n\":\"Петров\"}\r\n"},
      {"zero bytes", "", ""},
      {"NUL in line two", "first\r\nsec\0ond\r\nthird\r\n"s, "first\r\nsec\r\n"},
  };
  for (const auto& c : cases) {
    WriteUsers(c.file);
    Reply r = Fetch(Url());
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.content_length, static_cast<curl_off_t>(c.body.size())) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST_F(StatsServerTest, EveryPathAndMethodGivesTheSameAnswer) {
  WriteUsers("{\"u\":[]}");
  for (const char* path : {"/", "/stats", "/a/b/c?x=1&y=2", "/users.txt"}) {
    EXPECT_EQ(Fetch(Url(path)).body, "{\"u\":[]}\r\n") << path;
    EXPECT_EQ(Fetch(Url(path), "POST").body, "{\"u\":[]}\r\n") << path;
  }
}

TEST_F(StatsServerTest, HeadSendsHeadersOnlyAndEveryAnswerClosesTheConnection) {
  WriteUsers("abc\n");
  // HTTP/1.1 asks for keep-alive by default; the server closes all the same,
  // which ReadToEnd relies on.
  std::string head = RawExchange(port_, "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // HEAD announces the size of the body it leaves out: "abc" and CR LF make 5 bytes.
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  std::string get = RawExchange(port_, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(get.ends_with("\r\n\r\nabc\r\n")) << get;
  // Without its 5 body bytes the GET reply must equal the HEAD reply byte for byte, so both
  // methods send the same headers.
  EXPECT_EQ(get.substr(0, get.size() - 5), head);
}

TEST_F(StatsServerTest, FileIsReadAnewForEveryRequest) {
  WriteUsers("one");
  EXPECT_EQ(Fetch(Url()).body, "one\r\n");
  // Same size as before and written moments later, so neither size nor modification time need tell
  // the two apart; the handler has to read the file again and compare its content hash.
  WriteUsers("two");
  EXPECT_EQ(Fetch(Url()).body, "two\r\n");
  fs::remove(users_);
  EXPECT_EQ(Fetch(Url()).body, "{}");
}

// Only a missing file counts as an empty object. Other errors must reach the client as status 500
// with the path and the system's message.
TEST_F(StatsServerTest, UnreadableFileGives500WithTheErrorText) {
  fs::create_directory(users_);  // exists, but reading it fails
  Reply r = Fetch(Url());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("users.txt"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Is a directory"), std::string::npos) << r.body;
}

TEST_F(StatsServerTest, OtherMethodsDoNotReachTheHandler) {
  WriteUsers("secret");
  // The one-byte body makes the request complete; the server replies only after it has read the
  // whole request, whatever the method.
  std::string put = RawExchange(port_, "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_TRUE(put.starts_with("HTTP/1.1 405")) << put;
  EXPECT_EQ(put.find("secret"), std::string::npos);
}

TEST_F(StatsServerTest, AnswersOnIpv6) {
  WriteUsers("v6");
  EXPECT_EQ(Fetch("http://[::1]:" + std::to_string(port_) + "/").body, "v6\r\n");
}

TEST_F(StatsServerTest, SilentAndSlowClientsDoNotDelayOthers) {
  WriteUsers("ok");
  // More idle clients than the server has threads.
  std::vector<testing::Socket> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(testing::Connect(port_));
  testing::Socket slow = testing::Connect(port_);
  // Five of the ten announced bytes: the request stays incomplete, and its answer comes only after
  // the other five are sent below.
  testing::SendAll(slow, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n12345");

  EXPECT_EQ(Fetch(Url()).body, "ok\r\n");
  EXPECT_EQ(Fetch("http://[::1]:" + std::to_string(port_) + "/").body, "ok\r\n");

  testing::SendAll(slow, "67890");
  EXPECT_TRUE(testing::ReadToEnd(slow).ends_with("\r\n\r\nok\r\n"));
}

TEST(StatsServerPort, TakenPortLeavesTheServerInactiveAndNothingBound) {
  // The server binds IPv4 first. With IPv4 taken it fails before it opens IPv6; with IPv6 taken it
  // already holds an IPv4 socket that has to be closed again.
  for (int family : {AF_INET, AF_INET6}) {
    uint16_t port = testing::FreePort();
    testing::Socket other = testing::ListenOn(port, family);
    ASSERT_GE(other.fd(), 0);
    StatsServer server("/nonexistent/users.txt");
    EXPECT_THROW(server.Activate(port), std::runtime_error);
    // The listeners move into the server only once all of them are bound, so a failed activation
    // leaves its list empty.
    EXPECT_FALSE(server.Active());
    // All or none: the other family's socket was closed again.
    testing::Socket again = testing::ListenOn(port, family == AF_INET ? AF_INET6 : AF_INET);
    EXPECT_GE(again.fd(), 0) << "family " << family;
  }
}

TEST(StatsServerCap, WhatTheOpenFileLimitLeaves) {
  // The cap is the limit less 128, held between 8 and 2048: 1024 gives 896 and 300 gives 172; 4096
  // would give 3968 and is cut to 2048; 136 gives exactly 8, and 64 would give -64 and is raised
  // to 8.
  struct Case {
    long limit;
    int cap;
  } cases[] = {{1024, 896}, {4096, 2048}, {20000, 2048}, {LONG_MAX, 2048},
               {300, 172},  {136, 8},     {64, 8}};
  for (const Case& c : cases) EXPECT_EQ(ConnectionCap(c.limit), c.cap) << c.limit;
}

// A server on a free port with its own limits, its journal lines collected.
class StatsServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-limits-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    users_ = (dir_ / "users.txt").string();
    // Called on the server's thread while the test reads the lines on its own, hence the lock here
    // and the copy that Lines returns.
    options_.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  // The server takes a copy of the options, so a test has to set them before this call; later
  // changes do not reach it.
  void Start() {
    server_ = std::make_unique<StatsServer>(users_, options_);
    port_ = testing::FreePort();
    server_->Activate(port_);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string Url() { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  fs::path dir_;
  std::string users_;
  StatsServerOptions options_;
  std::unique_ptr<StatsServer> server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(StatsServerLimits, ConnectionsBeyondTheCapAreRefusedAtOnceAndReportedOncePerInterval) {
  options_.max_connections = 3;
  options_.report_every = std::chrono::milliseconds(700);
  Start();
  EXPECT_EQ(server_->MaxConnections(), 3);
  std::vector<testing::Socket> idle;
  // These send nothing and hold all three places until the client time-out, 60 s by default.
  for (int i = 0; i < 3; ++i) idle.push_back(testing::Connect(port_));

  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = RawExchange(port_, "GET / HTTP/1.0\r\n\r\n");
    // Refused: the 503, or a reset when the request came too late to be read.
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n"))
        << answer;
    // Not held until a place comes free or the client time-out (60 s) ends
    // it; a loaded machine may take a while even so.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  const std::string line = "[Main][ERROR]Statistics server busy, connections refused: ";
  // The first refusal is reported at once because no line was written before. The other four fall
  // within the 700 ms after it and are summed in the next line: 1 + 4 = 5.
  ASSERT_EQ(Lines(), std::vector<std::string>{line + "1 (at most 3 at once)"});
  // The next report, once its interval has passed.
  EXPECT_TRUE(testing::WaitUntil([&] { return Lines().size() >= 2; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{line + "1 (at most 3 at once)",
                                               line + "4 (at most 3 at once)"}));

  // A place comes free: the next client is served.
  idle.pop_back();
  std::ofstream(users_, std::ios::binary) << "ok";
  std::string answer;
  // The server frees the place only when its thread notices the closed connection, so the request
  // is repeated. An answer takes the request's version, 1.0, while the refusal says 1.1, so this
  // prefix matches a served request only.
  for (int attempt = 0; attempt < 50 && !answer.starts_with("HTTP/1.0 200"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = RawExchange(port_, "GET / HTTP/1.0\r\n\r\n");
  }
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok\r\n")) << answer;
}

// Process CPU time, in seconds.
double CpuSeconds() {
  // This clock adds up the time of all threads, so a spinning server thread shows even while the
  // test's own thread sleeps.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(StatsServerLimits, OutOfDescriptorsAcceptingPausesWithoutSpinning) {
  options_.max_connections = 1000;
  Start();
  std::ofstream(users_, std::ios::binary) << "ok";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));

  // Every descriptor of this process taken but one, which a client takes:
  // the server cannot accept it.
  rlimit tight = before;
  // The limit is one above the highest descriptor number allowed. With 12 as the highest in use it
  // becomes 33, which leaves the numbers 13 to 32 above it for the loop below to fill, along with
  // any gaps further down.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1 + 20);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  close(taken.back());
  taken.pop_back();
  // The system completes the connection from the listen queue, so the client connects although the
  // server has no descriptor left to accept it with.
  testing::Socket client = testing::Connect(port_);
  // Once the server has found it cannot accept.
  EXPECT_TRUE(testing::WaitUntil([&] { return !Lines().empty(); }));
  // The server tries again every 100 ms, about ten times in the second measured, which costs
  // hardly any CPU; retrying without a pause would use most of the second.
  const double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = CpuSeconds() - cpu_before;
  // The limit and the descriptors are given back before the checks, so that a failed one does not
  // leave later tests without descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  for (int fd : taken) close(fd);

  ASSERT_GE(client.fd(), 0);
  EXPECT_LT(cpu, 0.3) << "CPU seconds in one second out of descriptors";
  std::printf("%.3f CPU seconds in one second out of descriptors\n", cpu);
  // Still one line after many failed attempts: the later ones fall within the default report
  // interval of 60 s.
  EXPECT_EQ(Lines(), std::vector<std::string>{"[Main][ERROR]Statistics server busy, accepting "
                                              "paused: Too many open files"});

  // With descriptors again the waiting client is served, and new ones too.
  testing::SendAll(client, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(testing::ReadToEnd(client).ends_with("\r\n\r\nok\r\n"));
  EXPECT_EQ(Fetch(Url()).body, "ok\r\n");
}

TEST_F(StatsServerLimits, ASlowSteadyReaderGetsALargeAnswerAndAStalledOneIsCutOff) {
  options_.client_timeout = std::chrono::seconds(1);
  // The answer is 7,070,000 bytes and its headers; at 262,144 bytes a second that is 26 whole
  // seconds, so with the time-out of 1 s the deadline lies 27 s after the answer starts.
  options_.slowest_reader_bytes_per_second = 256 * 1024;
  Start();
  std::string line(99, 'x');
  {
    std::ofstream out(users_, std::ios::binary);
    for (int i = 0; i < 70000; ++i) out << line << '\n';  // 7 MB
  }
  // Each line has 99 characters and LF in the file, and gains a CR in the answer: 101 bytes.
  const size_t body_size = 70000 * 101;
  // A small receive window keeps the answer in the server, not in the kernel.
  auto request = [&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 64 * 1024;
    // Set before connecting, since the window is negotiated when the connection is made.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    testing::Socket s(fd);
    testing::SendAll(s, "GET / HTTP/1.0\r\n\r\n");
    return s;
  };
  auto body_of = [](const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    // The 4 skips the blank line itself; an answer cut off within its headers counts as no body.
    return end == std::string::npos ? 0 : answer.size() - end - 4;
  };

  // Steady: a piece every 20 ms, longer in all than the pause a client may take.
  const auto start = std::chrono::steady_clock::now();
  testing::Socket steady = request();
  std::string answer;
  char buf[65536];
  // One call takes at most 65,536 bytes, so the body needs at least 108 of them; with 20 ms after
  // each that is over 2 s, twice the time-out.
  for (ssize_t n; (n = recv(steady.fd(), buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(body_of(answer), body_size);
  // The time-out limits a single pause, not the whole answer; otherwise this reader would have
  // been cut off after 1 s.
  EXPECT_GT(took, options_.client_timeout);

  // Stalled: it stops taking the answer for longer than the pause allowed.
  testing::Socket stalled = request();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // The cut-off resets the connection and drops what the system still held for the client, so only
  // a part of the body can arrive.
  EXPECT_LT(body_of(testing::ReadToEnd(stalled)), body_size);
}

}  // namespace
}  // namespace orlen
