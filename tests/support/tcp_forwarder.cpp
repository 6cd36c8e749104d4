#include "tests/support/tcp_forwarder.h"

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace orlen::testing {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One forwarded connection: the client's side and the server's, each
// direction copied through a buffer of its own.
struct Link {
  explicit Link(asio::io_context& io) : client(io), server(io) {}
  void Close() {
    boost::system::error_code ignored;
    client.close(ignored);
    server.close(ignored);
  }
  tcp::socket client;
  tcp::socket server;
  std::array<char, 65536> up{};
  std::array<char, 65536> down{};
};

// Copies what comes on `from` to `to` until either side ends; then the link
// is over.
void Pump(const std::shared_ptr<Link>& link, tcp::socket& from, tcp::socket& to,
          std::array<char, 65536>& buffer) {
  from.async_read_some(asio::buffer(buffer), [link, &from, &to, &buffer](
                                                 boost::system::error_code error, size_t got) {
    if (error) return link->Close();
    asio::async_write(to, asio::buffer(buffer, got),
                      [link, &from, &to, &buffer](boost::system::error_code error, size_t) {
                        if (error) return link->Close();
                        Pump(link, from, to, buffer);
                      });
  });
}

}  // namespace

struct TcpForwarder::Impl {
  int target_port = 0;
  int port = 0;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<Link>> links;  // used in the io thread only
  std::atomic<bool> stopping{false};
  std::thread accepting;  // takes connections, polling the listener
  std::thread pumping;    // runs `io`: the links' reads and writes

  void Listen() {
    boost::system::error_code error;
    acceptor.emplace(io);
    const intptr_t listener = NewSocketNotInherited();
    if (listener >= 0)
      acceptor->assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listener), error);
    if (listener >= 0 && !error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (listener >= 0 && !error)
      acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (listener >= 0 && !error) acceptor->listen(16, error);
    if (listener < 0 || error) {
      acceptor.reset();
      throw std::runtime_error("forwarder cannot listen on port " + std::to_string(port));
    }
    port = acceptor->local_endpoint().port();
    stopping = false;
    io.restart();
    work.emplace(io.get_executor());
    pumping = std::thread([this] { io.run(); });
    accepting = std::thread([this] { AcceptUntilStopped(); });
  }

  // A connection is taken here, not inherited by a program the test starts
  // meanwhile, and handed to the io thread.
  void AcceptUntilStopped() {
    const auto listener = static_cast<intptr_t>(acceptor->native_handle());
    while (!stopping) {
      if (!WaitReadable(listener, 20)) continue;
      const intptr_t client = AcceptNotInherited(listener);
      if (client >= 0) asio::post(io, [this, client] { Forward(client); });
    }
  }

  void Forward(intptr_t client) {
    auto link = std::make_shared<Link>(io);
    boost::system::error_code error;
    link->client.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(client), error);
    const intptr_t server = error ? -1 : NewSocketNotInherited();
    if (server >= 0)
      link->server.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(server), error);
    if (server >= 0 && !error)
      link->server.connect(
          tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(target_port)),
          error);
    if (server < 0 || error) return link->Close();
    std::erase_if(links, [](const std::weak_ptr<Link>& l) { return l.expired(); });
    links.push_back(link);
    Pump(link, link->client, link->server, link->up);
    Pump(link, link->server, link->client, link->down);
  }

  // Closes the listener, then every link in the thread that uses them; that
  // thread ends once nothing waits any more.
  void Shut() {
    if (!acceptor) return;
    stopping = true;
    accepting.join();
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      for (const std::weak_ptr<Link>& l : links)
        if (auto link = l.lock()) link->Close();
      links.clear();
    });
    work.reset();
    pumping.join();
    acceptor.reset();
  }
};

TcpForwarder::TcpForwarder(int target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  impl_->Listen();
}

TcpForwarder::~TcpForwarder() {
  impl_->Shut();
}

int TcpForwarder::Port() const {
  return impl_->port;
}

void TcpForwarder::Stop() {
  impl_->Shut();
}

void TcpForwarder::Start() {
  if (!impl_->acceptor) impl_->Listen();
}

}  // namespace orlen::testing
