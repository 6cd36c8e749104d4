#include "service/exchange/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "service/exchange/test_http_server.h"

namespace orlen {
namespace {

using testing::Body;
using testing::Connection;
using testing::Header;
using testing::kOk;
using testing::Reply;
using testing::RequestLine;
using testing::TestHttpServer;
using testing::Trickle;
using testing::Url;
using Clock = std::chrono::steady_clock;

TEST(PostJson, RequestOnTheWire) {
  TestHttpServer server(Reply(kOk));
  std::string body = "{\"l\":\"login\"}";
  PostResult r = PostJson(Url(server, "/api/export?site=7&x=%20"), body);
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.result_code, 200);
  EXPECT_EQ(r.body, "{\"i\":42}");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  EXPECT_EQ(RequestLine(req), "POST /api/export?site=7&x=%20 HTTP/1.0");
  EXPECT_EQ(Header(req, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(Header(req, "Content-Type"), "application/json");
  EXPECT_EQ(Header(req, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(Header(req, "Connection"), "keep-alive");
  EXPECT_EQ(Header(req, "Keep-Alive"), "300");
  EXPECT_EQ(Header(req, "Authorization"), "<absent>");
  EXPECT_EQ(Header(req, "Cookie"), "<absent>");
  EXPECT_EQ(Header(req, "Expect"), "<absent>");
  EXPECT_EQ(Body(req), body);
}

TEST(PostJson, BodyBytesGoOutUnchangedInBothEncodings) {
  TestHttpServer server(Reply(kOk));
  // The login-only body in Windows-1251, the upload in UTF-8 (callers encode).
  std::string login_body = Utf8ToAnsi(LoginBody("Кассир-1"));
  EXPECT_EQ(login_body, "{\"l\":\"\xCA\xE0\xF1\xF1\xE8\xF0-1\"}");
  std::string upload = "{\"l\":\"L1\",\"z\":3,\"d\":[{\"i\":1,\"ntd\":\"Дверь \\/1\"}]}";
  ASSERT_TRUE(PostJson(Url(server), login_body).answered);
  ASSERT_TRUE(PostJson(Url(server), upload).answered);
  ASSERT_TRUE(PostJson(Url(server), std::string("a\0b", 3)).answered);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Body(requests[0]), login_body);
  EXPECT_EQ(Body(requests[1]), upload);
  EXPECT_EQ(Body(requests[2]), std::string("a\0b", 3));
  EXPECT_EQ(Header(requests[2], "Content-Length"), "3");
}

TEST(PostJson, LargeUploadGoesOutWholeWithoutWaitingForContinue) {
  TestHttpServer server(Reply(kOk));
  std::string upload = "{\"l\":\"L1\",\"z\":0,\"d\":[" + std::string(3 << 20, ' ') + "]}";
  PostResult r = PostJson(Url(server), upload);
  EXPECT_TRUE(r.answered) << r.error;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Header(requests[0], "Expect"), "<absent>");
  EXPECT_EQ(Body(requests[0]), upload);
}

TEST(PostJson, CredentialsInTheAddressBecomeBasicAuthorization) {
  TestHttpServer server(Reply(kOk));
  std::string port = std::to_string(server.port());
  ASSERT_TRUE(PostJson("http://orlen%20user:p%40ss:w@127.0.0.1:" + port + "/x", "{}").answered);
  ASSERT_TRUE(PostJson("http://login@127.0.0.1:" + port + "/x", "{}").answered);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "Authorization"), "Basic b3JsZW4gdXNlcjpwQHNzOnc=");
  EXPECT_EQ(Header(requests[1], "Authorization"), "Basic bG9naW46");
  EXPECT_EQ(Header(requests[0], "Host"), "127.0.0.1:" + port);
}

TEST(PostJson, HostCarriesThePortOnlyWhenItIsNotTheSchemesDefault) {
  TestHttpServer server(Reply(kOk));
  std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string connect_to;
    std::string host;
  } cases[] = {
      {"http://exchange.test/in", "exchange.test:80:127.0.0.1:" + port, "exchange.test"},
      {"http://exchange.test:80/in", "exchange.test:80:127.0.0.1:" + port, "exchange.test"},
      {"http://exchange.test:8080/in", "exchange.test:8080:127.0.0.1:" + port,
       "exchange.test:8080"},
      {"http://exchange.test:443/in", "exchange.test:443:127.0.0.1:" + port, "exchange.test:443"},
  };
  for (const auto& c : cases) {
    TransportOptions options;
    options.connect_to = c.connect_to;
    ASSERT_TRUE(NewHttpTransport(options)->Post(c.url, "{}").answered) << c.url;
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(Header(requests[i], "Host"), cases[i].host) << cases[i].url;
    EXPECT_EQ(RequestLine(requests[i]), "POST /in HTTP/1.0");
  }
}

TEST(PostJson, EveryReplyFramingIsReadWhole) {
  struct Case {
    const char* name;
    std::string response;
    int code;
    std::string body;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{\"a\":", 200, "{\"a\":"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\n{\"d\"\r\nA\r\n:[1,2,3]}\n\r\n0\r\n\r\n",
       200, "{\"d\":[1,2,3]}\n"},
      {"up to the close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n{\"i\":null}", 200,
       "{\"i\":null}"},
      {"404 page",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 22\r\n\r\n"
       "<h1>404 Not Found</h1>",
       404, "<h1>404 Not Found</h1>"},
      {"500 with JSON", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 8\r\n\r\n{\"i\":17}",
       500, "{\"i\":17}"},
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n",
       302, ""},
      {"empty body", "HTTP/1.0 204 No Content\r\n\r\n", 204, ""},
  };
  for (const auto& c : cases) {
    TestHttpServer server(Reply(c.response));
    PostResult r = PostJson(Url(server), "{}");
    EXPECT_TRUE(r.answered) << c.name << ": " << r.error;
    EXPECT_EQ(r.result_code, c.code) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
  }
}

TEST(PostJson, NoCookiesAreKeptBetweenRequests) {
  TestHttpServer server(
      Reply("HTTP/1.0 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_TRUE(PostJson(Url(server), "{}").answered);
  ASSERT_TRUE(PostJson(Url(server), "{}").answered);
  for (const auto& req : server.Requests()) EXPECT_EQ(Header(req, "Cookie"), "<absent>");
}

TEST(PostJson, BrokenRepliesAreNotAnswered) {
  struct Case {
    const char* name;
    testing::Script script;
    int code;
  } cases[] = {
      {"closed before the status line", [](Connection&) {}, 500},
      {"closed mid-body",
       Reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n{\"d\":[{\"t\":\"1\"}"), 200},
      {"closed after a header line", Reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n"), 200},
      {"not HTTP at all", Reply("hello, this is not HTTP\r\n\r\n"), 500},
  };
  for (auto& c : cases) {
    TestHttpServer server(c.script);
    PostResult r = PostJson(Url(server), "{}");
    EXPECT_FALSE(r.answered) << c.name;
    EXPECT_EQ(r.result_code, c.code) << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_NE(r.error, "") << c.name;
    EXPECT_EQ(r.failure, Failure::kBroken) << c.name << ": " << r.error;
  }
}

TEST(PostJson, NobodyListeningIsNotAnswered) {
  int port;
  {
    // A port that was free a moment ago and has no listener now.
    testing::asio::io_context io;
    testing::tcp::acceptor a(io,
                             testing::tcp::endpoint(testing::asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }
  PostResult r = PostJson("http://127.0.0.1:" + std::to_string(port) + "/x", "{}");
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.result_code, 500);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(r.failure, Failure::kRefused) << r.error;
  EXPECT_EQ(NotAnsweredText("Http ResultCode=", r), "Http ResultCode=500 (connection refused)");
}

TEST(PostJson, MalformedAddressesThrowWithoutTheirCredentials) {
  for (const char* url :
       {"", "http://", "http://user:s3cret@exa mple.test/x", "ftp://user:s3cret@host/x",
        "http://user:s3cret@[::1/x", "gopher://host/"}) {
    try {
      PostJson(url, "{}");
      ADD_FAILURE() << "no error for " << url;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
}

TEST(PostJson, ServerThatNeverAnswersFailsAfterTheReceiveTimeOut) {
  TestHttpServer server([](Connection& c) { c.WaitForClose(); });
  auto start = Clock::now();
  PostResult r = PostJson(Url(server), "{}");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.result_code, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.failure, Failure::kTimeout) << r.error;
  // The rule is about five seconds without data; libcurl checks about once a
  // second, so allow the check's own delay.
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 30);
}

TEST(PostJson, SlowButSteadyReplyIsAnsweredThoughItTakesLongerThanAnyWait) {
  // Every wait stays under five seconds while the reply as a whole takes more.
  TestHttpServer server([](Connection& c) {
    c.Pause(3000);
    c.Write("HTTP/1.0 200 OK\r\n");
    c.Pause(1500);
    c.Write("Content-Length: 9\r\n\r\n{\"i\"");
    c.Pause(1500);
    c.Write(":12");
    c.Pause(1500);
    c.Write("3}");
  });
  auto start = Clock::now();
  PostResult r = PostJson(Url(server), "{}");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.body, "{\"i\":123}");
  EXPECT_GT(seconds, 5.0);
}

TEST(PostJson, StallInsideTheBodyKeepsTheStatusCode) {
  TestHttpServer server([](Connection& c) {
    c.Write("HTTP/1.0 201 Created\r\nContent-Length: 50\r\n\r\n{\"d\":[");
    c.WaitForClose();
  });
  TransportOptions options;
  options.receive_timeout_ms = 1000;
  PostResult r = NewHttpTransport(options)->Post(Url(server), "{}");
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.result_code, 201);
  EXPECT_EQ(r.body, "");
}

// A stop ends a request in progress, whatever it waits for, within the
// check's step; the request is not answered.
TEST(PostJson, StopEndsTheRequestInProgress) {
  struct Case {
    const char* name;
    testing::Script script;
    int code;
  } cases[] = {
      {"no status line yet", [](Connection& c) { c.WaitForClose(); }, 500},
      {"the reply trickling in", Trickle(700, 60), 200},
  };
  for (auto& c : cases) {
    TestHttpServer server(c.script);
    std::atomic<bool> stop{false};
    TransportOptions options;
    options.stop = &stop;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      stop = true;
    });
    const auto start = Clock::now();
    PostResult r = NewHttpTransport(options)->Post(Url(server), "{}");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stopper.join();
    EXPECT_FALSE(r.answered) << c.name;
    EXPECT_EQ(r.result_code, c.code) << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_GE(seconds, 1.4) << c.name;
    EXPECT_LT(seconds, 15.0) << c.name;  // the trickle would take 42 s
  }
}

// A server that sends a byte now and then, each within the receive time-out,
// holds a request only up to the limit on the whole request; reaching it is
// a failure like a time-out, the status code kept.
TEST(PostJson, LimitOnTheWholeRequestEndsATrickle) {
  TestHttpServer server(Trickle(300, 60));
  TransportOptions options;
  options.request_limit_ms = 2000;
  const auto start = Clock::now();
  PostResult r = NewHttpTransport(options)->Post(Url(server), "{}");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.result_code, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.failure, Failure::kTimeout) << r.error;
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 12.0);  // the trickle would take 18 s
}

// A reply body above the largest a site can have is not read on: the
// request fails as not answered, the status code kept, whether the body
// has no length (it would go on for ever) or announces one above the limit
// (the server then waits; a client that read on would time out instead).
// One at the limit is answered whole.
TEST(PostJson, ReplyAboveTheLargestIsNotAnswered) {
  const size_t limit = static_cast<size_t>(kLargestReplyBytes);
  const std::string mib(1 << 20, ' ');
  // Blanks until the client goes, at most twice the limit.
  const testing::Script endless = [&mib](Connection& c) {
    if (!c.Write("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n")) return;
    for (int i = 0; i < 64; ++i)
      if (!c.Write(mib)) return;
  };
  struct Case {
    const char* name;
    testing::Script script;
  } cases[] = {
      {"no length", endless},
      {"a length above the limit",
       [limit](Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n{");
         c.WaitForClose();
       }},
  };
  for (auto& c : cases) {
    TestHttpServer server(c.script);
    PostResult r = PostJson(Url(server), "{}");
    EXPECT_FALSE(r.answered) << c.name;
    EXPECT_EQ(r.result_code, 200) << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_EQ(r.failure, Failure::kTooLarge) << c.name << ": " << r.error;
    EXPECT_EQ(NotAnsweredText("Http ResultCode=", r),
              "Http ResultCode=200 (reply larger than 32 MiB)");
  }
  struct Whole {
    const char* name;
    bool announced;
  } wholes[] = {{"length at the limit", true}, {"up to the close at the limit", false}};
  for (const auto& w : wholes) {
    TestHttpServer server([&](Connection& c) {
      std::string head = "HTTP/1.0 200 OK\r\n";
      if (w.announced) head += "Content-Length: " + std::to_string(limit) + "\r\n";
      if (!c.Write(head + "\r\n")) return;
      for (size_t sent = 0; sent < limit; sent += mib.size())
        if (!c.Write(mib)) return;
    });
    PostResult r = PostJson(Url(server), "{}");
    EXPECT_TRUE(r.answered) << w.name << ": " << r.error;
    EXPECT_EQ(r.body.size(), limit) << w.name;
    EXPECT_EQ(r.failure, Failure::kNone) << w.name;
  }
}

TEST(NotAnsweredText, NamesTheReasonAfterTheResultCode) {
  struct Case {
    int32_t code;
    Failure failure;
    const char* text;
  } cases[] = {
      {500, Failure::kNone, "LEID HTTP-request ResultCode=500"},
      {500, Failure::kCertificateUntrusted,
       "LEID HTTP-request ResultCode=500 (certificate not trusted)"},
      {500, Failure::kCertificateExpired,
       "LEID HTTP-request ResultCode=500 (certificate expired or not yet valid)"},
      {500, Failure::kCertificateName,
       "LEID HTTP-request ResultCode=500 (certificate for another host name)"},
      {500, Failure::kProxy, "LEID HTTP-request ResultCode=500 (proxy failed)"},
      {200, Failure::kTimeout, "LEID HTTP-request ResultCode=200 (timed out)"},
  };
  for (const auto& c : cases) {
    PostResult r;
    r.result_code = c.code;
    r.failure = c.failure;
    EXPECT_EQ(NotAnsweredText("LEID HTTP-request ResultCode=", r), c.text);
  }
}

TEST(ProxyHostPort, TakesHttpHostAndPortOnly) {
  struct Case {
    const char* setting;
    std::optional<std::string> host_port;
  } cases[] = {
      {"http://proxy.example.org:3128", "proxy.example.org:3128"},
      {"http://10.0.0.1:8080/", "10.0.0.1:8080"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"http://proxy.example.org", std::nullopt},
      {"https://proxy.example.org:3128", std::nullopt},
      {"proxy.example.org:3128", std::nullopt},
      {"http://user:pw@proxy:3128", std::nullopt},
      {"http://proxy:0", std::nullopt},
      {"http://proxy:65536", std::nullopt},
      {"http://proxy:80/path", std::nullopt},
      {"http://:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyHostPort(c.setting), c.host_port) << c.setting;
}

// A forwarding proxy on loopback: it takes the request with the absolute
// address in its request line, sends it to that server in origin form and
// hands back what came until the server closed.
class ForwardingProxy {
 public:
  ForwardingProxy() : server_([this](Connection& c) { Forward(c); }) {}
  int port() const { return server_.port(); }
  std::vector<std::string> Requests() { return server_.Requests(); }

 private:
  void Forward(Connection& c) {
    const std::string request = server_.Requests().back();
    const std::string line = RequestLine(request);
    // The server of the absolute address, or (Wine's WinHTTP sends the path
    // alone to a proxy) of the Host header.
    const size_t target = line.find("http://");
    std::string forwarded = request;
    if (target != std::string::npos) {
      const size_t path = line.find('/', target + 7), version = line.rfind(' ');
      forwarded = line.substr(0, target) + line.substr(path, version - path) +
                  line.substr(version) + request.substr(line.size());
    }
    const std::string host = Header(request, "Host");
    const int port = std::stoi(host.substr(host.rfind(':') + 1));
    testing::asio::io_context io;
    testing::tcp::socket origin(io);
    boost::system::error_code ec;
    origin.connect({testing::asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}, ec);
    if (ec) return;
    testing::asio::write(origin, testing::asio::buffer(forwarded), ec);
    std::string reply;
    testing::asio::read(origin, testing::asio::dynamic_buffer(reply), ec);
    c.Write(reply);
  }
  TestHttpServer server_;
};

TEST(PostJson, ProxyOfTheSettingsCarriesTheRequest) {
  TestHttpServer origin(Reply(kOk));
  ForwardingProxy proxy;
  TransportOptions options;
  options.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  PostResult r = NewHttpTransport(options)->Post(Url(origin, "/import?x=1"), "{\"l\":\"L1\"}");
  EXPECT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.body, "{\"i\":42}");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_TRUE(RequestLine(proxy.Requests()[0]).ends_with("/import?x=1 HTTP/1.0"))
      << RequestLine(proxy.Requests()[0]);
  EXPECT_EQ(Header(proxy.Requests()[0], "Host"), "127.0.0.1:" + std::to_string(origin.port()));
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(origin.Requests()[0]), "POST /import?x=1 HTTP/1.0");
  EXPECT_EQ(Body(origin.Requests()[0]), "{\"l\":\"L1\"}");

  // "none" is the default's no proxy.
  options.proxy = "none";
  EXPECT_TRUE(NewHttpTransport(options)->Post(Url(origin), "{}").answered);
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests().size(), 2u);
}

TEST(PostJson, ProxyThatIsNotThereIsAProxyFailure) {
  TestHttpServer origin(Reply(kOk));
  int port;
  {
    testing::asio::io_context io;
    testing::tcp::acceptor a(io,
                             testing::tcp::endpoint(testing::asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }
  TransportOptions options;
  options.proxy = "http://127.0.0.1:" + std::to_string(port);
  PostResult r = NewHttpTransport(options)->Post(Url(origin), "{}");
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.failure, Failure::kProxy) << r.error;
  EXPECT_TRUE(origin.Requests().empty());
}

TEST(PostJson, MalformedProxySettingThrows) {
  TestHttpServer origin(Reply(kOk));
  for (const char* setting : {"proxy:3128", "http://user:s3cret@proxy:3128", "socks5://p:1"}) {
    TransportOptions options;
    options.proxy = setting;
    EXPECT_THROW(NewHttpTransport(options)->Post(Url(origin), "{}"), std::runtime_error) << setting;
  }
  EXPECT_TRUE(origin.Requests().empty());
}

}  // namespace
}  // namespace orlen
