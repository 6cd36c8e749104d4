/*
 * Plain blocking TCP calls for tests that write raw HTTP bytes. RawExchange chains Connect,
 * SendAll and ReadToEnd, and its Socket closes the descriptor on every way out, a throw included.
 * ListenOn and Connect report failure as a Socket holding -1, so callers check fd().
 */
#include "tests/support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orlen::testing {

Socket::~Socket() {
  // A failed open and a moved-from Socket both hold -1, so a descriptor is closed once, by its
  // last holder.
  if (fd_ >= 0) close(fd_);
}

Socket ListenOn(uint16_t port, int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    // Without this an IPv6 listener could also claim the IPv4 side of the port and clash with an
    // IPv4 listener there.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, 16) != 0) {
    close(fd);
    return Socket();
  }
  return Socket(fd);
}

bool PortIsFree(uint16_t port) {
  // The first temporary lives until the whole expression ends, so the IPv4 listener is still open
  // while IPv6 is tried.
  return ListenOn(port, AF_INET).fd() >= 0 && ListenOn(port, AF_INET6).fd() >= 0;
}

Socket Connect(uint16_t port, bool v6) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return Socket();
  }
  return Socket(fd);
}

void SendAll(const Socket& s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the test
    // program. A send may take only part of the bytes, so the loop goes on from done.
    ssize_t n = send(s.fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<size_t>(n);
  }
}

std::string ReadToEnd(const Socket& s) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(s.fd(), buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string RawExchange(uint16_t port, const std::string& request, bool v6) {
  Socket s = Connect(port, v6);
  if (s.fd() < 0) throw std::runtime_error("connect failed");
  SendAll(s, request);
  return ReadToEnd(s);
}

}  // namespace orlen::testing
