// The WinHTTP client against the exchange simulator running outside Wine, on
// the Linux side of the machine (scripts/windows.sh starts it and names it in
// ORLEN_EXCHANGE_SIM; ORLEN_EXCHANGE_SIM_HANG names one started with --hang).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "testdata/tsv.h"

namespace orlen {
namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(ExchangeSimulator, ImportAndLastEventRequestsAreAnswered) {
  std::string sim = Env("ORLEN_EXCHANGE_SIM");
  if (sim.empty()) GTEST_SKIP() << "ORLEN_EXCHANGE_SIM is not set (scripts/windows.sh sets it)";
  // The login-only body in the code page, as the workers send it.
  std::string login = Utf8ToAnsi(LoginBody("Кассир-1"));

  PostResult users = PostJson(sim + "/import", login);
  ASSERT_TRUE(users.answered) << users.error;
  EXPECT_EQ(users.result_code, 200);
  auto reply = ParseJsonObject(users.body);  // the import takes its reply as UTF-8
  ASSERT_TRUE(reply.has_value()) << users.body;
  // The simulator's user list, as it was given.
  std::ifstream file(testing::SourceDir() + "/demo/users.json", std::ios::binary);
  std::stringstream given;
  given << file.rdbuf();
  auto list = ParseJsonObject(given.str());
  ASSERT_TRUE(list.has_value()) << given.str();
  EXPECT_EQ(reply->at("d"), list->at("d"));

  // An upload in UTF-8, then the last-event request: both name its id.
  int64_t id = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string upload =
      "{\"l\":\"Кассир-1\",\"z\":3,\"d\":[{\"i\":" + std::to_string(id) + ",\"ntd\":\"Дверь 1\"}]}";
  for (const std::string& body : {upload, login}) {
    PostResult r = PostJson(sim + "/export", body);
    ASSERT_TRUE(r.answered) << r.error;
    EXPECT_EQ(r.result_code, 200);
    auto answer = ParseJsonObject(AnsiToUtf8(r.body));  // the export's replies are in the code page
    ASSERT_TRUE(answer.has_value()) << r.body;
    EXPECT_EQ(answer->value("i", int64_t{0}), id) << r.body;
  }
}

TEST(ExchangeSimulator, SilentServerFailsAfterTheReceiveTimeOut) {
  std::string sim = Env("ORLEN_EXCHANGE_SIM_HANG");
  if (sim.empty())
    GTEST_SKIP() << "ORLEN_EXCHANGE_SIM_HANG is not set (scripts/windows.sh sets it)";
  auto start = Clock::now();
  PostResult r = PostJson(sim + "/import", Utf8ToAnsi(LoginBody("L1")));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.result_code, 500);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 30);
}

}  // namespace
}  // namespace orlen
