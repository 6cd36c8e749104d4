#include "service/exchange/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    EXPECT_LT(seconds, 2.5) << c.name;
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
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 3.5);
}

}  // namespace
}  // namespace orlen
