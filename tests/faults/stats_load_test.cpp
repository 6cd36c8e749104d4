// The statistics server of a running service under load: 1,000 idle
// connections held open while 10,000 requests are answered, none failing;
// malformed and oversized requests refused without harm. (Its memory under
// that load is measured by bench/stats_load.sh, not here.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bench/stats_load_client.h"
#include "demo/site.h"
#include "service/db/test_support.h"
#include "service/stats/test_http.h"
#include "tests/faults/fault_support.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

constexpr int kIdle = 1000;
constexpr int kRequests = 10000;

class StatsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both ends of 1,000 idle connections and the requests in flight, in this
    // process and in the service, which inherits the limit.
    if (RaiseOpenFileLimit(4096) < 2 * kIdle + 200)
      GTEST_SKIP() << "cannot open enough files (ulimit -n)";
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
    service_ =
        std::make_unique<e2e::Process>(std::vector<std::string>{program_ + "orlenbridge_svc"},
                                       folder_->Path() + "/out", folder_->Path() + "/err");
    ASSERT_TRUE(WaitFor([&] { return load::StatusOf(Get()) == 200; }, 30s));
    reference_ = Get();
  }

  std::string Get() { return load::Exchange(port_, "GET / HTTP/1.0\r\n\r\n"); }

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

}  // namespace
}  // namespace orlen::faults
