#pragma once
// What the simulated exchange server holds and how it answers, apart from the
// sockets so that it tests without a network.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_stamp.h"
#include "tools/exchange_sim/sim_options.h"

namespace orlen::sim {

struct SimReply {
  RequestKind kind = RequestKind::kOther;
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string note;     // for --verbose: the login, what was stored, what was wrong
  std::string warning;  // a problem of the simulator's own files, always reported
};

// The request body as UTF-8 text: UTF-8 JSON as it is, anything else taken as
// Windows-1251 (the login-only bodies come in that code page).
std::string DecodeRequestBody(const std::string& bytes);

// The body faults (status, body replacements, padding) applied to a reply;
// the connection faults are the server's.
void ApplyBodyFaults(const Faults& faults, SimReply& reply);

class Exchange {
 public:
  // Reads the user file and the event file; throws std::runtime_error with a
  // message naming the file when one of them is unreadable or malformed.
  explicit Exchange(const Options& options);

  // Thread-safe. Answers one POST to `path` (without the query).
  SimReply Handle(const std::string& path, const std::string& body);

  std::optional<int64_t> HighestId() const;

 private:
  // `request` is the request without the elements of its lists; `text` is
  // the whole request.
  SimReply Import(const nlohmann::json& request);
  SimReply Export(const nlohmann::json& request, std::string_view text);
  std::string LastIdReply() const;
  // Appends a line to the answer log (--answer-log), when there is one.
  void LogAnswer(const std::string& line, SimReply& reply);
  // Re-reads the user file when it changed; keeps the old list when the new
  // one is unreadable and returns the reason.
  std::string RefreshUsers();
  void LoadEvents();

  Options options_;
  mutable std::mutex mutex_;
  std::optional<orlen::FileStamp> users_stamp_;  // of the list read last
  std::string users_text_ = "{\"d\":[]}";
  std::set<int64_t> ids_;
};

}  // namespace orlen::sim
