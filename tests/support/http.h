#pragma once
// Raw HTTP over real sockets, for the tests of the statistics server
// (library orlen_test_support).
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "tests/support/ports.h"  // FreePort, for the servers these tests ask

namespace orlen::testing {

// An open TCP socket, closed on destruction.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A socket bound to `port` on every IPv4 address (or IPv6 only) and
// listening, or -1.
Socket ListenOn(uint16_t port, int family = AF_INET);

bool PortIsFree(uint16_t port);

// A connection to 127.0.0.1:port (or ::1), or -1.
Socket Connect(uint16_t port, bool v6 = false);

void SendAll(const Socket& s, const std::string& bytes);

// Everything the peer sends until it closes the connection.
std::string ReadToEnd(const Socket& s);

// Sends the raw request on a new connection and returns the whole answer, read
// until the server closes the connection.
std::string RawExchange(uint16_t port, const std::string& request, bool v6 = false);

}  // namespace orlen::testing
