#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlen {

// How many connections the statistics server serves at once when the process
// may hold `open_file_limit` descriptors: what the limit leaves after a
// reserve for the rest of the service (the workers' database and HTTP
// connections, the journal, the dump files), at most 2,048, at least 8.
int ConnectionCap(long open_file_limit);

// What the server sends back on a connection that received `bytes`:
// the answer's bytes once they hold a whole request, or nothing while they are
// not a whole request yet or are malformed (the server then waits, or drops
// the connection). The server's own parser and answer, without sockets.
std::optional<std::string> AnswerRequestBytes(std::string_view bytes,
                                              const std::string& users_path);

struct StatsServerOptions {
  // Connections served at once; one beyond them is refused at once (status
  // 503, closed). 0: ConnectionCap of the open-file limit at activation.
  int max_connections = 0;
  // A client gets this long to send its request, and may pause this long at
  // most while it takes the answer.
  std::chrono::milliseconds client_timeout{60000};
  // The slowest average rate at which a client may take the answer: it gets
  // client_timeout plus the answer's size at this rate, then it is cut off.
  size_t slowest_reader_bytes_per_second = 16 * 1024;
  // Receives one journal line when connections are refused under load, and
  // then at most one line per `report_every` while refusals go on.
  std::function<void(const std::string&)> log;
  std::chrono::milliseconds report_every{60000};
};

// The statistics HTTP server. Every connection is served on its own,
// asynchronously, so a client that sends nothing or reads slowly delays no one;
// one request per connection, closed after the answer. All connections share
// the converted users.txt (service/stats/stats_handler.h).
class StatsServer {
 public:
  explicit StatsServer(std::string users_path, StatsServerOptions options = {});
  ~StatsServer();  // stops listening and ends the server's thread
  StatsServer(const StatsServer&) = delete;
  StatsServer& operator=(const StatsServer&) = delete;

  // Listens on `port` of every IPv4 address and, where the system has IPv6,
  // every IPv6 address: all of them or none. Throws std::runtime_error when a
  // socket cannot be bound (nothing stays open then). Called at most once.
  void Activate(uint16_t port);
  bool Active() const;
  // Connections served at once (fixed by Activate).
  int MaxConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlen
