#pragma once
// A scripted loopback HTTP server for the client tests: it records the raw
// bytes of every request and answers each with the test's script, so the tests
// see exactly what goes over the wire and can misbehave at will.
// Boost 1.74 Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlen::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// One accepted connection, plain or TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  // False when the bytes could not be sent (the client has gone).
  virtual bool Write(std::string_view bytes) = 0;
  // Reads until the peer closes or fails.
  virtual void WaitForClose() = 0;
  void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

using Script = std::function<void(Connection&)>;

class TestHttpServer {
 public:
  // Serves one accepted connection by calling Serve on the stream it sets up
  // (test_https_server.h has TLS); empty: plain HTTP on the socket itself.
  using Transport = std::function<void(tcp::socket&, TestHttpServer&)>;

  explicit TestHttpServer(Script script, Transport transport = {})
      : script_(std::move(script)),
        transport_(std::move(transport)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { Run(); });
  }

  ~TestHttpServer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Reads the request, records it and answers with the script.
  template <class Stream>
  void Serve(Stream& s) {
    std::string request = ReadRequest(s);
    if (request.empty()) return;  // e.g. a client that refused our certificate
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    StreamConnection<Stream> connection(s);
    script_(connection);
  }

 private:
  template <class Stream>
  class StreamConnection : public Connection {
   public:
    explicit StreamConnection(Stream& s) : s_(s) {}
    bool Write(std::string_view bytes) override {
      boost::system::error_code ec;
      asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    }
    void WaitForClose() override {
      char buf[4096];
      boost::system::error_code ec;
      while (!ec) s_.read_some(asio::buffer(buf), ec);
    }

   private:
    Stream& s_;
  };

  // Headers up to the blank line, then Content-Length bytes of body.
  template <class Stream>
  std::string ReadRequest(Stream& s) {
    std::string data;
    boost::system::error_code ec;
    asio::read_until(s, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return data;
    size_t head_end = data.find("\r\n\r\n") + 4;
    size_t length = 0;
    std::string lower = data.substr(0, head_end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    if (data.size() < head_end + length) {
      asio::read(s, asio::dynamic_buffer(data),
                 asio::transfer_exactly(head_end + length - data.size()), ec);
    }
    return data;
  }

  void Run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      if (transport_) {
        transport_(socket, *this);
      } else {
        Serve(socket);
      }
      socket.close(ec);
    }
  }

  Script script_;
  Transport transport_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string Url(const TestHttpServer& server, const std::string& path = "/exchange") {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

inline std::string TrimFront(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// The header lines of a raw request, without the request line.
inline std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  size_t end = request.find("\r\n\r\n");
  size_t pos = request.find("\r\n") + 2;
  while (pos < end) {
    size_t next = request.find("\r\n", pos);
    lines.push_back(request.substr(pos, next - pos));
    pos = next + 2;
  }
  return lines;
}

inline std::string Header(const std::string& request, const std::string& name) {
  for (const auto& line : HeaderLines(request)) {
    if (line.size() > name.size() && line.compare(0, name.size() + 1, name + ":") == 0) {
      return TrimFront(line.substr(name.size() + 1));
    }
  }
  return "<absent>";
}

inline std::string Body(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

inline std::string RequestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

inline constexpr char kOk[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"i\":42}";

// Replies with a complete response.
inline Script Reply(std::string response) {
  return [response](Connection& c) { c.Write(response); };
}

// Replies with the headers at once and then a body of `bytes` blanks, one
// every `every_ms`, until the client goes.
inline Script Trickle(int every_ms, int bytes) {
  return [every_ms, bytes](Connection& c) {
    if (!c.Write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n"))
      return;
    for (int i = 0; i < bytes; ++i) {
      c.Pause(every_ms);
      if (!c.Write(" ")) return;
    }
  };
}

}  // namespace orlen::testing
