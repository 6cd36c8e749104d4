#pragma once
// A scripted loopback HTTP server for the client tests: it records the raw
// bytes of every request and answers each with the test's script, so the tests
// see exactly what goes over the wire and can misbehave at will.
// Boost 1.74 Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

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
  virtual void Write(std::string_view bytes) = 0;
  // Reads until the peer closes or fails.
  virtual void WaitForClose() = 0;
  void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

using Script = std::function<void(Connection&)>;

struct TlsFiles {
  std::string certificate_chain;  // PEM
  std::string private_key;        // PEM
};

class TestHttpServer {
 public:
  explicit TestHttpServer(Script script, const TlsFiles* tls = nullptr)
      : script_(std::move(script)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    if (tls) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain_file(tls->certificate_chain);
      tls_->use_private_key_file(tls->private_key, asio::ssl::context::pem);
    }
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

 private:
  template <class Stream>
  class StreamConnection : public Connection {
   public:
    explicit StreamConnection(Stream& s) : s_(s) {}
    void Write(std::string_view bytes) override {
      boost::system::error_code ec;
      asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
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

  void Run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      if (tls_) {
        asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) Serve(stream);
        stream.shutdown(ec);
      } else {
        Serve(socket);
      }
      socket.close(ec);
    }
  }

  Script script_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Replies with a complete response.
inline Script Reply(std::string response) {
  return [response](Connection& c) { c.Write(response); };
}

}  // namespace orlen::testing
