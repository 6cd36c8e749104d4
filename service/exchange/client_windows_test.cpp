// The WinHTTP client against servers running outside Wine, on the Linux side
// of the machine; scripts/windows.sh starts them and names them:
// ORLEN_EXCHANGE_SIM the exchange simulator, ORLEN_EXCHANGE_SIM_HANG one
// started with --hang, ORLEN_EXCHANGE_SIM_TRICKLE one that sends its replies
// a byte a second, ORLEN_TLS_SERVER an https server (tls_echo_server.py)
// whose certificate for "localhost" the authority in ORLEN_TLS_CA signed,
// ORLEN_TLS_OTHER_SERVER one whose certificate another authority signed,
// ORLEN_TLS_EXPIRED_SERVER one whose certificate from ORLEN_TLS_CA expired.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

// A reply that trickles in, each byte well within the receive time-out: a
// stop ends the request within a step, and so does the limit on the whole
// request; neither is an answer.
TEST(ExchangeSimulator, TrickledReplyEndsAtAStopAndAtTheLimit) {
  std::string sim = Env("ORLEN_EXCHANGE_SIM_TRICKLE");
  if (sim.empty())
    GTEST_SKIP() << "ORLEN_EXCHANGE_SIM_TRICKLE is not set (scripts/windows.sh sets it)";
  const std::string login = Utf8ToAnsi(LoginBody("L1"));
  auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  {
    std::atomic<bool> stop{false};
    TransportOptions options;
    options.stop = &stop;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      stop = true;
    });
    const auto start = Clock::now();
    PostResult r = NewHttpTransport(options)->Post(sim + "/import", login);
    const double seconds = seconds_since(start);
    stopper.join();
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.result_code, 200);
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 15.0);  // the trickle would take minutes
  }
  {
    TransportOptions options;
    options.request_limit_ms = 2500;
    const auto start = Clock::now();
    PostResult r = NewHttpTransport(options)->Post(sim + "/import", login);
    const double seconds = seconds_since(start);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.result_code, 200);
    EXPECT_GE(seconds, 2.4);
    EXPECT_LT(seconds, 15.0);  // the trickle would take minutes
  }
}

// Trusts a certificate authority (PEM) in the machine's root store while it
// lives; Wine's store belongs to the test's own prefix. The store is closed
// after each change, which is when the change is written.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& pem_file) {
    std::ifstream in(pem_file, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    std::string text = pem.str();
    DWORD size = 0;
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                         nullptr, &size, nullptr, nullptr);
    der_.resize(size);
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                         der_.data(), &size, nullptr, nullptr);
    HCERTSTORE store = OpenRoot();
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        << pem_file;
    CertCloseStore(store, 0);
  }
  ~TrustedAuthority() {
    HCERTSTORE store = OpenRoot();
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                       static_cast<DWORD>(der_.size()));
    PCCERT_CONTEXT found = cert ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                             CERT_FIND_EXISTING, cert, nullptr)
                                : nullptr;
    if (found) CertDeleteCertificateFromStore(found);
    if (cert) CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
  }

 private:
  static HCERTSTORE OpenRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  }
  std::vector<BYTE> der_;
};

TEST(Https, CertificateAndNameAreCheckedAgainstTheSystemsRoots) {
  std::string server = Env("ORLEN_TLS_SERVER");  // https://localhost:PORT
  if (server.empty()) GTEST_SKIP() << "ORLEN_TLS_SERVER is not set (scripts/windows.sh sets it)";
  // Added first: the system keeps what it read of its roots for the process.
  TrustedAuthority authority(Env("ORLEN_TLS_CA"));

  PostResult r = PostJson(server + "/import?x=1", "{\"l\":\"L1\"}");
  ASSERT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.result_code, 200);
  auto echo = ParseJsonObject(r.body);
  ASSERT_TRUE(echo.has_value()) << r.body;
  EXPECT_EQ(echo->value("request", ""), "POST /import?x=1 HTTP/1.0");
  EXPECT_EQ(echo->value("host", ""), server.substr(std::string("https://").size()));
  EXPECT_EQ(echo->value("body", ""), "{\"l\":\"L1\"}");

  // Each refusal names its reason, from the secure-failure flags that
  // Windows reports (and names in the message). Wine reports none, only a
  // failed handshake (ERROR_WINHTTP_SECURE_CHANNEL_ERROR).
  struct Case {
    const char* name;
    std::string url;
    Failure failure;
  } refused[] = {
      {"another authority", Env("ORLEN_TLS_OTHER_SERVER") + "/import",
       Failure::kCertificateUntrusted},
      {"name not in the certificate",
       "https://127.0.0.1:" + server.substr(server.rfind(':') + 1) + "/import",
       Failure::kCertificateName},
      {"expired", Env("ORLEN_TLS_EXPIRED_SERVER") + "/import", Failure::kCertificateExpired},
  };
  for (const auto& c : refused) {
    PostResult failed = PostJson(c.url, "{}");
    EXPECT_FALSE(failed.answered) << c.name;
    EXPECT_EQ(failed.result_code, 500) << c.name;
    EXPECT_NE(failed.error, "") << c.name;
    EXPECT_TRUE(failed.failure == c.failure || failed.failure == Failure::kTls)
        << c.name << ": " << FailureText(failed.failure) << ", " << failed.error;
  }
}

}  // namespace
}  // namespace orlen
