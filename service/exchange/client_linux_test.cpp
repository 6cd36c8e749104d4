// The libcurl transport's own cases: replies cut off where WinHTTP cannot
// tell (it hands over what came, as Wine's does), https against a
// certificate authority of the test's making (the test server's TLS is
// OpenSSL), and the proxy variables of the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "service/exchange/client.h"
#include "service/exchange/test_https_server.h"

namespace orlen {
namespace {

using testing::Body;
using testing::Header;
using testing::kOk;
using testing::Reply;
using testing::RequestLine;
using testing::TestHttpServer;
using testing::Tls;
using testing::Url;
namespace fs = std::filesystem;

TEST(PostJson, RepliesCutInTheirFramingAreNotAnswered) {
  struct Case {
    const char* name;
    testing::Script script;
  } cases[] = {
      {"closed mid-chunk",
       Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"d\":")},
      {"closed inside the headers", Reply("HTTP/1.0 200 OK\r\nContent-Le")},
  };
  for (auto& c : cases) {
    TestHttpServer server(c.script);
    PostResult r = PostJson(Url(server), "{}");
    EXPECT_FALSE(r.answered) << c.name;
    EXPECT_EQ(r.result_code, 200) << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_NE(r.error, "") << c.name;
  }
}

TEST(PostJson, ProxyEnvironmentIsIgnored) {
  TestHttpServer server(Reply(kOk));
  // A proxy that does not exist: the request would fail if it were used.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, "http://127.0.0.1:9/", 1);
  }
  PostResult r = PostJson(Url(server), "{}");
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  EXPECT_TRUE(r.answered) << r.error;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(server.Requests()[0]), "POST /exchange HTTP/1.0");
}

// A certificate authority and a server certificate for "localhost", made with
// the openssl program in a folder of the test's own.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("orlen-exchange-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "server.ext") << "subjectAltName=DNS:localhost\n"
                                          "basicConstraints=CA:FALSE\n"
                                          "extendedKeyUsage=serverAuth\n";
    std::string d = dir_.string();
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string commands =
        "cd '" + d + "' && openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orlenbridge Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
        " && openssl req" +
        ec +
        " -keyout server.key -out server.csr -subj '/CN=localhost'"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2"
        " -extfile server.ext -out server.pem"
        " && openssl req -x509" +
        ec +
        " -keyout other.key -out other.pem -days 2"
        " -subj '/CN=Other CA'"
        // The same name and authority, valid for a day of 2020 only.
        " && printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\n"
        "certificate=ca.pem\\nprivate_key=ca.key\\nserial=serial\\ndefault_md=sha256\\n"
        "policy=p\\n[p]\\ncommonName=supplied\\n' >ca.cnf && : >index.txt && echo 03 >serial"
        " && openssl ca -batch -config ca.cnf -in server.csr -out expired.pem -notext"
        " -startdate 20200101000000Z -enddate 20200102000000Z -extfile server.ext";
    ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
    tls_.certificate_chain = d + "/server.pem";
    tls_.private_key = d + "/server.key";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  testing::TlsFiles tls_;
};

// "system" takes the proxy of the service's environment; any other setting
// leaves the environment's proxy variables alone.
TEST(PostJson, SystemProxyIsTheEnvironments) {
  TestHttpServer origin(Reply(kOk));
  // Answers as a proxy would, without forwarding: the request line shows it.
  TestHttpServer proxy(Reply(kOk));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", proxy_url.c_str(), 1);
  struct Case {
    const char* setting;
    bool through_proxy;
  } cases[] = {{"", false}, {"none", false}, {"system", true}};
  for (const auto& c : cases) {
    TransportOptions options;
    options.proxy = c.setting;
    PostResult r = NewHttpTransport(options)->Post(Url(origin), "{}");
    EXPECT_TRUE(r.answered) << c.setting << ": " << r.error;
  }
  unsetenv("http_proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(proxy.Requests()[0]), "POST " + Url(origin) + " HTTP/1.0");
  EXPECT_EQ(origin.Requests().size(), 2u);
}

TEST_F(Https, TrustedCertificateAuthorityWorks) {
  TestHttpServer server(Reply(kOk), Tls(tls_));
  TransportOptions options;
  options.ca_file = (dir_ / "ca.pem").string();
  std::string port = std::to_string(server.port());
  PostResult r =
      NewHttpTransport(options)->Post("https://localhost:" + port + "/import", "{\"l\":\"x\"}");
  EXPECT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.body, "{\"i\":42}");
  // The default port of https is left out of Host.
  options.connect_to = "localhost:443:127.0.0.1:" + port;
  EXPECT_TRUE(NewHttpTransport(options)->Post("https://localhost/import", "{}").answered);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RequestLine(requests[0]), "POST /import HTTP/1.0");
  EXPECT_EQ(Header(requests[0], "Host"), "localhost:" + port);
  EXPECT_EQ(Body(requests[0]), "{\"l\":\"x\"}");
  EXPECT_EQ(Header(requests[1], "Host"), "localhost");
}

TEST_F(Https, UntrustedOrMismatchedCertificateFailsNamingWhy) {
  TestHttpServer server(Reply(kOk), Tls(tls_));
  std::string port = std::to_string(server.port());
  TransportOptions trusted;
  trusted.ca_file = (dir_ / "ca.pem").string();
  TransportOptions other;
  other.ca_file = (dir_ / "other.pem").string();
  testing::TlsFiles expired_files = tls_;
  expired_files.certificate_chain = (dir_ / "expired.pem").string();
  TestHttpServer expired(Reply(kOk), Tls(expired_files));
  // Plain HTTP where TLS is expected, sent at once: the handshake fails.
  TestHttpServer plain(Reply(kOk), [](testing::tcp::socket& socket, TestHttpServer&) {
    boost::system::error_code ec;
    testing::asio::write(socket, testing::asio::buffer(std::string(kOk)), ec);
  });
  struct Case {
    const char* name;
    TransportOptions options;
    std::string url;
    Failure failure;
  } cases[] = {
      {"system roots", {}, "https://localhost:" + port + "/x", Failure::kCertificateUntrusted},
      {"another authority", other, "https://localhost:" + port + "/x",
       Failure::kCertificateUntrusted},
      {"name not in the certificate", trusted, "https://127.0.0.1:" + port + "/x",
       Failure::kCertificateName},
      {"expired", trusted, "https://localhost:" + std::to_string(expired.port()) + "/x",
       Failure::kCertificateExpired},
      {"no TLS", trusted, "https://localhost:" + std::to_string(plain.port()) + "/x",
       Failure::kTls},
  };
  for (const auto& c : cases) {
    PostResult r = NewHttpTransport(c.options)->Post(c.url, "{}");
    EXPECT_FALSE(r.answered) << c.name;
    EXPECT_EQ(r.result_code, 500) << c.name;
    EXPECT_NE(r.error, "") << c.name;
    EXPECT_EQ(r.failure, c.failure) << c.name << ": " << r.error;
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_TRUE(expired.Requests().empty());
}

}  // namespace
}  // namespace orlen
