// The Firebird server's port and the loopback forwarder, with Linux sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "service/db/test_support.h"

namespace orlen::db::testing {

bool ServerRunning() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3050);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed TCP connect counts as an answer; no Firebird request is sent.
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

// ---------------------------------------------------------------------------
// TcpForwarder

struct TcpForwarder::Impl {
  int target_port = 0;
  // 0 until the first Listen, which lets the system pick a free port. The number is then kept, so
  // a restart binds the same one.
  int port = 0;
  // -1 also marks the forwarder as stopped; Shut and Start go by it.
  int listener = -1;
  int wake = -1;
  std::thread thread;
  // Used by the forwarder thread while it runs and by Shut only after the join, so it needs no
  // lock.
  std::vector<std::pair<int, int>> links;  // client side, server side

  void Listen() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a restart bind the port while closed connections from before still linger on it.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
      close(listener);
      listener = -1;
      throw std::runtime_error("forwarder cannot listen on port " + std::to_string(port));
    }
    socklen_t length = sizeof address;
    // Reads back the port actually bound, which is how a request for port 0 becomes a real number.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    wake = eventfd(0, EFD_CLOEXEC);
    thread = std::thread([this] { Run(); });
  }

  void Shut() {
    // Makes a second Stop, or the destructor after a Stop, do nothing.
    if (listener < 0) return;
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
    // Run still uses the links and both descriptors until it returns, so they are closed after the
    // join.
    thread.join();
    for (auto [a, b] : links) {
      close(a);
      close(b);
    }
    links.clear();
    close(listener);
    close(wake);
    listener = -1;
    wake = -1;
  }

  void Accept() {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With the target down the client's connection is closed at once, and the forwarder keeps
    // listening.
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(server);
      close(client);
      return;
    }
    links.emplace_back(client, server);
  }

  // Copies what is waiting on `from` to `to`; false when the link is over.
  static bool Pump(int from, int to) {
    char buffer[65536];
    const ssize_t got = read(from, buffer, sizeof buffer);
    // 0 means the sender closed its side, which ends the link just as an error does.
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      // send may take less than asked: if 1000 bytes were read and 600 go out, the next round
      // sends 400 from offset 600. MSG_NOSIGNAL turns a closed receiver into an error instead of a
      // signal that ends the process.
      const ssize_t put = send(to, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
      if (put <= 0) return false;
      done += put;
    }
    return true;
  }

  void Run() {
    for (;;) {
      // Rebuilt on each pass: wake, listener, then two entries per link, so link i sits at 2 + 2i
      // and 3 + 2i.
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      for (auto [a, b] : links) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) Accept();
      // Counts the links that were polled, 8 entries giving 3, because Accept may just have added
      // one without an entry here.
      for (size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
        const pollfd& a = fds[2 + 2 * i];
        const pollfd& b = fds[3 + 2 * i];
        bool alive = true;
        if (a.revents != 0) alive = Pump(a.fd, b.fd);
        if (alive && b.revents != 0) alive = Pump(b.fd, a.fd);
        if (!alive) {
          close(a.fd);
          close(b.fd);
          // Removed by value, since earlier removals in this loop shift the positions in links.
          std::erase(links, std::pair<int, int>(a.fd, b.fd));
        }
      }
    }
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
  if (impl_->listener < 0) impl_->Listen();
}

}  // namespace orlen::db::testing
