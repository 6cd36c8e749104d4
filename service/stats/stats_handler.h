#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_stamp.h"
#include "platform/memory_file.h"

namespace orlen {

// One answer of the statistics server: a short body of its own ("{}", an
// error's text) or users.txt converted, in a memory file shared read-only:
// every connection that sends the same version of the file sends that one copy.
struct StatsAnswer {
  int status = 200;
  std::string content_type;
  std::string text;
  std::shared_ptr<const MemoryFile> file;
  uint64_t Size() const { return file ? file->Size() : text.size(); }
};

// The request handler of the statistics server and what it keeps between
// requests: users.txt converted once per version of the file.
class StatsHandler {
 public:
  explicit StatsHandler(std::string users_path);
  StatsHandler(const StatsHandler&) = delete;
  StatsHandler& operator=(const StatsHandler&) = delete;

  // The answer to every HEAD, GET and POST, whatever the path: "users.txt" at
  // `users_path` as it is at the time of the call, as JSON text
  // (service/stats/users_text.h); "{}" when the file is absent; status 500
  // with the error text when it cannot be read. The file's identity, size and
  // modification time are checked at every call; it is read and converted
  // again only when one of them changed, or while it changed too recently
  // for its modification time to tell (see the .cpp). Any thread.
  StatsAnswer IdHTTPServer1CommandGet();

 private:
  using Clock = std::chrono::steady_clock;
  struct Version {
    FileStamp stamp;
    size_t content_hash = 0;
    std::shared_ptr<const MemoryFile> body;
    Clock::time_point read_at;
    bool settled = false;  // old enough for its stamp to be trusted
  };

  std::shared_ptr<const Version> Current();
  // `size_seen`: the file's size when the request looked, 0 when it could not.
  StatsAnswer ReadAnew(Clock::time_point asked, uint64_t size_seen);

  const std::string users_path_;
  std::mutex read_mutex_;  // one reading at a time; requests meanwhile wait for its result
  std::mutex mutex_;       // guards version_
  std::shared_ptr<const Version> version_;
};

}  // namespace orlen
