#include "service/stats/stats_handler.h"

#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "service/stats/users_text.h"

namespace orlen {
namespace {

constexpr char kJson[] = "application/json; charset=utf-8";

// A file changed this shortly before it was read may change again without
// its modification time showing it: the time has a coarse grain (a few
// milliseconds on ext4, 2 s on FAT). Until a reading comes this long after
// its modification time, the file is read again for every request; a reading
// with the same bytes keeps the converted answer.
constexpr std::chrono::seconds kSettleTime{3};

// Pieces of the converted file are gathered to this size before they are
// written to its memory file.
constexpr size_t kWriteSize = 256 * 1024;

StatsAnswer Json(std::shared_ptr<const MemoryFile> body) {
  return {200, kJson, "", std::move(body)};
}

StatsAnswer EmptyObject() {
  return {200, kJson, "{}", nullptr};
}

// A hash of a file's bytes, taken block by block as they are read.
struct ContentHash {
  size_t value = 0;
  void Add(std::string_view block, bool start) {
    if (start) value = 0;
    value = (value ^ std::hash<std::string_view>{}(block)) * 0x100000001b3;
  }
};

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

StatsHandler::StatsHandler(std::string users_path) : users_path_(std::move(users_path)) {}

std::shared_ptr<const StatsHandler::Version> StatsHandler::Current() {
  std::lock_guard lock(mutex_);
  return version_;
}

StatsAnswer StatsHandler::IdHTTPServer1CommandGet() {
  const Clock::time_point asked = Clock::now();
  FileStamp stamp;
  const std::error_code error = StampFile(users_path_, stamp);
  if (IsMissing(error)) return EmptyObject();
  if (error) return ReadAnew(asked, 0);
  if (auto version = Current(); version && version->settled && version->stamp == stamp)
    return Json(version->body);
  return ReadAnew(asked, stamp.size);
}

StatsAnswer StatsHandler::ReadAnew(Clock::time_point asked, uint64_t size_seen) {
  std::lock_guard reading(read_mutex_);
  // A reading that began after this request arrived shows the file as it is
  // now: a crowd of requests costs one reading, not one each.
  std::shared_ptr<const Version> previous = Current();
  if (previous && previous->read_at >= asked) return Json(previous->body);

  auto version = std::make_shared<Version>();
  version->read_at = Clock::now();
  const auto wall = std::chrono::system_clock::now();
  auto failed = [this](const std::error_code& error) -> StatsAnswer {
    if (IsMissing(error)) return EmptyObject();
    return {500, "text/plain; charset=utf-8",
            "Cannot open file \"" + users_path_ + "\". " + error.message(), nullptr};
  };
  // First the hash alone where the size is unchanged: a file that is read
  // again because it is new, or that was written again with the same bytes,
  // keeps its answer without a copy of the file in memory.
  ContentHash hash;
  std::error_code error;
  bool same = false;
  if (previous && size_seen == previous->stamp.size) {
    error = ReadStampedFile(
        users_path_, [&](std::string_view block, bool start) { hash.Add(block, start); },
        version->stamp);
    if (error) return failed(error);
    same = version->stamp.size == previous->stamp.size && hash.value == previous->content_hash;
  }
  if (same) {
    version->content_hash = hash.value;
    version->body = previous->body;
  } else {
    // Converted as it is read, into a memory file: users.txt itself is never
    // held whole, and the answer only once.
    std::shared_ptr<MemoryFile> body;
    std::optional<UsersTextConverter> converter;
    std::string pending;
    auto write = [&](std::string_view piece) {
      pending.append(piece);
      if (pending.size() < kWriteSize) return;
      body->Append(pending);
      pending.clear();
    };
    try {
      error = ReadStampedFile(
          users_path_,
          [&](std::string_view block, bool start) {
            if (start) {
              body = std::make_shared<MemoryFile>("users-answer");
              pending.clear();
              converter.emplace(write);
            }
            converter->Add(block);
            hash.Add(block, start);
          },
          version->stamp);
      if (error) return failed(error);
      converter->Finish();
      body->Append(pending);
    } catch (const std::system_error& e) {
      return failed(e.code());  // no memory left for the answer
    }
    version->content_hash = hash.value;
    version->body = std::move(body);
  }
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(version->stamp.modified_ns)));
  version->settled = wall - modified > kSettleTime;
  std::lock_guard lock(mutex_);
  version_ = version;
  return Json(version->body);
}

}  // namespace orlen
