#include "service/stats/stats_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "service/stats/test_http.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::RawExchange;

struct Reply {
  long status = 0;
  std::string content_type;
  curl_off_t content_length = -1;
  std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Reply Fetch(const std::string& url, const char* method = "GET") {
  Reply r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  if (std::string(method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (std::string(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"l\":\"x\"}");
  CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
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
    server_->Activate(port_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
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
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  std::string get = RawExchange(port_, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(get.ends_with("\r\n\r\nabc\r\n")) << get;
  EXPECT_EQ(get.substr(0, get.size() - 5), head);
}

TEST_F(StatsServerTest, FileIsReadAnewForEveryRequest) {
  WriteUsers("one");
  EXPECT_EQ(Fetch(Url()).body, "one\r\n");
  WriteUsers("two");
  EXPECT_EQ(Fetch(Url()).body, "two\r\n");
  fs::remove(users_);
  EXPECT_EQ(Fetch(Url()).body, "{}");
}

TEST_F(StatsServerTest, UnreadableFileGives500WithTheErrorText) {
  fs::create_directory(users_);  // exists, but reading it fails
  Reply r = Fetch(Url());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("users.txt"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Is a directory"), std::string::npos) << r.body;
}

TEST_F(StatsServerTest, OtherMethodsDoNotReachTheHandler) {
  WriteUsers("secret");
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
  testing::SendAll(slow, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n12345");

  EXPECT_EQ(Fetch(Url()).body, "ok\r\n");
  EXPECT_EQ(Fetch("http://[::1]:" + std::to_string(port_) + "/").body, "ok\r\n");

  testing::SendAll(slow, "67890");
  EXPECT_TRUE(testing::ReadToEnd(slow).ends_with("\r\n\r\nok\r\n"));
}

TEST(StatsServerPort, TakenPortLeavesTheServerInactiveAndNothingBound) {
  for (int family : {AF_INET, AF_INET6}) {
    uint16_t port = testing::FreePort();
    testing::Socket other = testing::ListenOn(port, family);
    ASSERT_GE(other.fd(), 0);
    StatsServer server("/nonexistent/users.txt");
    EXPECT_THROW(server.Activate(port), std::runtime_error);
    EXPECT_FALSE(server.Active());
    // All or none: the other family's socket was closed again.
    testing::Socket again = testing::ListenOn(port, family == AF_INET ? AF_INET6 : AF_INET);
    EXPECT_GE(again.fd(), 0) << "family " << family;
  }
}

}  // namespace
}  // namespace orlen
