#pragma once
// The demo's stream of door events: every kind at every door, in turn, from
// the keys the database holds and from an unknown card.
#include <cstdint>
#include <string>
#include <vector>

#include "service/db/firebird.h"

namespace orlen::demo {

// An event kind as the doors record it (columns evnh, evn of fb_evn).
struct EventKind {
  int evnh = 0;
  int evn = 0;
};

// The exported kinds first, then two that the export steps over.
inline constexpr EventKind kEventKinds[] = {{0, 3}, {0, 5}, {2, 2}, {2, 4}, {0, 1}, {1, 7}};

struct KeyHolder {
  int64_t key = 0;
  int64_t user = 0;
};

struct DemoEvent {
  EventKind kind;
  std::string door;
  int64_t user = 0;  // 0: none
  std::string key_hex;
};

// The card that no user holds.
inline constexpr char kUnknownCard[] = "00FACE01";

// Event n (from 0) of the stream: door n mod D, kind (n div D) mod K, so the
// first D * K events give every door every kind. Event n comes from key
// n mod (number of keys), with the key's holder as the user and the key in
// eight upper-case hexadecimal digits; every fifth event (n mod 5 = 4), and
// every event while there is no key, comes from kUnknownCard without a user.
// `doors` must not be empty.
DemoEvent NthEvent(int64_t n, const std::vector<std::string>& doors,
                   const std::vector<KeyHolder>& keys);

// Adds the stream's events to a database on one connection of its own.
class EventWriter {
 public:
  // Connects and reads the doors and the highest event id. Throws db::Error,
  // and std::runtime_error when the database has no door.
  explicit EventWriter(const db::ConnectionSettings& settings);
  ~EventWriter();

  // Inserts the next event of the stream with the next id and the server's
  // current time, reading the keys anew (the import adds and moves them).
  // Returns the event's id. Throws db::Error.
  int64_t Add(DemoEvent& event);

 private:
  db::Connection connection_;
  db::Transaction transaction_{connection_};
  std::vector<std::string> doors_;
  int64_t last_id_ = 0;
  int64_t n_ = 0;
};

}  // namespace orlen::demo
