// The statistics server over real sockets: whatever the path, the method's
// answer is users.txt, never another file of the program folder or of the
// system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/stats/stats_server.h"
#include "service/stats/users_text.h"
#include "tests/support/http.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

// users.txt (Windows-1251) beside files that must never be served.
constexpr char kUsers[] =
    "[{\"t\":\"1001\",\"n\":\"\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED\"}]\r\n";
constexpr char kSecret[] = "never-served-7f3a";

class StatsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-security-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "program");
    std::ofstream(dir_ / "program" / "orlenbridge.ini") << "[ZUR_DB]\npassword=" << kSecret << "\n";
    std::ofstream(dir_ / "program" / "orlenbridge.log") << kSecret << "\n";
    std::ofstream(dir_ / "secret.txt") << kSecret << "\n";
    users_ = (dir_ / "program" / "users.txt").string();
    server_ = std::make_unique<StatsServer>(users_);
    port_ = testing::FreePort();
    server_->Activate(port_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string users_;
  std::unique_ptr<StatsServer> server_;
  uint16_t port_ = 0;
};

// Paths a client might try to reach other files with.
const char* const kTargets[] = {
    "/",
    "/users.txt",
    "/orlenbridge.ini",
    "/../secret.txt",
    "/../../../../../../etc/passwd",
    "/%2e%2e/%2e%2e/etc/passwd",
    "/%2E%2E%2Fsecret.txt",
    "/..%2f..%2fsecret.txt",
    "/users.txt/../orlenbridge.ini",
    "/..\\..\\secret.txt",
    "/users.txt%00.ini",
    "//etc/passwd",
    "/./././orlenbridge.log",
    "http://127.0.0.1/../orlenbridge.ini",
    "file:///etc/passwd",
    "*",
    "/?file=../orlenbridge.ini",
};

std::string Body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header end>" : answer.substr(end + 4);
}

TEST_F(StatsPaths, EveryPathGetsUsersTxtAndNothingElse) {
  std::ofstream(users_, std::ios::binary) << kUsers;
  const std::string users_body = UsersTextToBody(kUsers);
  for (const char* method : {"GET", "POST", "HEAD"}) {
    for (const char* target : kTargets) {
      std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
      std::string answer = testing::RawExchange(port_, request);
      SCOPED_TRACE(request);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
      EXPECT_EQ(Body(answer), std::string(method) == "HEAD" ? "" : users_body);
      EXPECT_EQ(answer.find(kSecret), std::string::npos);
      EXPECT_EQ(answer.find("root:"), std::string::npos);
      // The parser and answer the fuzz target drives are the server's own.
      EXPECT_EQ(AnswerRequestBytes(request, users_), answer);
    }
  }
}

// Without users.txt the answer is "{}", never a file found elsewhere.
TEST_F(StatsPaths, WithoutUsersTxtEveryPathGetsAnEmptyObject) {
  for (const char* target : kTargets) {
    std::string request = std::string("GET ") + target + " HTTP/1.0\r\n\r\n";
    std::string answer = testing::RawExchange(port_, request);
    SCOPED_TRACE(request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
    EXPECT_EQ(Body(answer), "{}");
  }
}

// Other methods and malformed or oversized requests get no content at all.
TEST_F(StatsPaths, OtherMethodsAndBadRequestsGetNoContent) {
  std::ofstream(users_, std::ios::binary) << kUsers;
  const std::string big_header =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  const std::string cases[] = {
      "PUT /users.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}",
      "DELETE /users.txt HTTP/1.1\r\nHost: x\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
      "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /../secret.txt HTTP/9.9\r\n\r\n",
      "GET\r\n\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",  // a TLS hello
      big_header,
  };
  for (const std::string& request : cases) {
    std::string answer = testing::RawExchange(port_, request);
    SCOPED_TRACE(request.substr(0, 40));
    EXPECT_EQ(answer.find("\xC8\xE2\xE0\xED"), std::string::npos);
    EXPECT_EQ(answer.find("1001"), std::string::npos);
    EXPECT_EQ(answer.find(kSecret), std::string::npos);
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << answer;
      EXPECT_EQ(Body(answer), "");
    }
  }
  // The server still answers afterwards.
  EXPECT_EQ(Body(testing::RawExchange(port_, "GET / HTTP/1.0\r\n\r\n")), UsersTextToBody(kUsers));
}

}  // namespace
}  // namespace orlen
