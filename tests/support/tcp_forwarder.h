#pragma once
// A loopback TCP forwarder that stands in for a server going down and coming
// back (library orlen_test_support).
#include <memory>

namespace orlen::testing {

// Forwards a free loopback port to 127.0.0.1:<target_port> (the Firebird
// server). Stop() closes the listener and every forwarded connection, as if
// the server went away; Start() listens on the same port again.
class TcpForwarder {
 public:
  explicit TcpForwarder(int target_port = 3050);  // listening on return
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;
  int Port() const;
  void Stop();
  void Start();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlen::testing
