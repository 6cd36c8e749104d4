// The Firebird server's port and the loopback forwarder, with Winsock: the
// Windows tests run under Wine and reach the server of the machine they run
// on.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/db/test_support.h"

namespace orlen::db::testing {

namespace {

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock does not start");
}

// Not inherited: a program the test starts afterwards (the simulator) would
// otherwise hold the listener open after Stop(), and its port taken.
SOCKET NotInherited(SOCKET s) {
  if (s != INVALID_SOCKET)
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

SOCKET NewSocket() {
  return NotInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool ServerRunning() {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in address = Loopback(3050);
  const bool up = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return up;
}

// ---------------------------------------------------------------------------
// TcpForwarder

struct TcpForwarder::Impl {
  int target_port = 0;
  int port = 0;
  SOCKET listener = INVALID_SOCKET;
  // A connected pair on loopback: a byte on `wake_out` ends the thread's wait.
  SOCKET wake_in = INVALID_SOCKET;
  SOCKET wake_out = INVALID_SOCKET;
  std::thread thread;
  std::vector<std::pair<SOCKET, SOCKET>> links;  // client side, server side

  static SOCKET ListenOn(int port) {
    const SOCKET s = NewSocket();
    const BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    const sockaddr_in address = Loopback(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, 16) != 0) {
      closesocket(s);
      throw std::runtime_error("forwarder cannot listen on port " + std::to_string(port));
    }
    return s;
  }

  static int PortOf(SOCKET s) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  void Listen() {
    StartWinsock();
    listener = ListenOn(port);
    port = PortOf(listener);
    const SOCKET pair_listener = ListenOn(0);
    wake_out = NewSocket();
    const sockaddr_in address = Loopback(PortOf(pair_listener));
    connect(wake_out, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    wake_in = NotInherited(accept(pair_listener, nullptr, nullptr));
    closesocket(pair_listener);
    thread = std::thread([this] { Run(); });
  }

  void Shut() {
    if (listener == INVALID_SOCKET) return;
    send(wake_out, "x", 1, 0);
    thread.join();
    for (auto [a, b] : links) {
      closesocket(a);
      closesocket(b);
    }
    links.clear();
    for (SOCKET* s : {&listener, &wake_in, &wake_out}) {
      closesocket(*s);
      *s = INVALID_SOCKET;
    }
  }

  void Accept() {
    const SOCKET client = NotInherited(accept(listener, nullptr, nullptr));
    if (client == INVALID_SOCKET) return;
    const SOCKET server = NewSocket();
    const sockaddr_in address = Loopback(target_port);
    if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      closesocket(server);
      closesocket(client);
      return;
    }
    links.emplace_back(client, server);
  }

  // Copies what is waiting on `from` to `to`; false when the link is over.
  static bool Pump(SOCKET from, SOCKET to) {
    char buffer[65536];
    const int got = recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    for (int done = 0; done < got;) {
      const int put = send(to, buffer + done, got - done, 0);
      if (put <= 0) return false;
      done += put;
    }
    return true;
  }

  void Run() {
    for (;;) {
      std::vector<WSAPOLLFD> fds{{wake_in, POLLRDNORM, 0}, {listener, POLLRDNORM, 0}};
      for (auto [a, b] : links) {
        fds.push_back({a, POLLRDNORM, 0});
        fds.push_back({b, POLLRDNORM, 0});
      }
      if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) Accept();
      for (size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
        const WSAPOLLFD& a = fds[2 + 2 * i];
        const WSAPOLLFD& b = fds[3 + 2 * i];
        bool alive = true;
        if (a.revents != 0) alive = Pump(a.fd, b.fd);
        if (alive && b.revents != 0) alive = Pump(b.fd, a.fd);
        if (!alive) {
          closesocket(a.fd);
          closesocket(b.fd);
          std::erase(links, std::pair<SOCKET, SOCKET>(a.fd, b.fd));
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
  if (impl_->listener == INVALID_SOCKET) impl_->Listen();
}

}  // namespace orlen::db::testing
