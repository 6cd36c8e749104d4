#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlen {

// One answer of the statistics server.
struct StatsAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The answer to every HEAD, GET and POST, whatever the path: "users.txt" at
// `users_path`, read anew, as JSON text (service/stats/users_text.h); "{}"
// when the file is absent; status 500 with the error text when it cannot be
// read.
StatsAnswer IdHTTPServer1CommandGet(const std::string& users_path);

// What the server sends back on a connection that received `bytes`: the
// answer's bytes once they hold a whole request, or nothing while they are
// not a whole request yet or are malformed (the server then waits, or drops
// the connection). The server's own parser and answer, without sockets.
std::optional<std::string> AnswerRequestBytes(std::string_view bytes,
                                              const std::string& users_path);

// The statistics HTTP server. Every connection is served on its own,
// asynchronously, so a client that sends nothing or sends slowly delays no one;
// one request per connection, closed after the answer.
class StatsServer {
 public:
  explicit StatsServer(std::string users_path);
  ~StatsServer();  // stops listening and ends the server's threads
  StatsServer(const StatsServer&) = delete;
  StatsServer& operator=(const StatsServer&) = delete;

  // Listens on `port` of every IPv4 address and, where the system has IPv6,
  // every IPv6 address: all of them or none. Throws std::runtime_error when a
  // socket cannot be bound (nothing stays open then). Called at most once.
  void Activate(uint16_t port);
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlen
