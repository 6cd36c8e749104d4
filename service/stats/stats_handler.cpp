#include "service/stats/stats_handler.h"

#include <functional>
#include <string_view>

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

StatsAnswer Json(std::shared_ptr<const std::string> body) {
  return {200, kJson, std::move(body)};
}

StatsAnswer EmptyObject() {
  static const auto body = std::make_shared<const std::string>("{}");
  return Json(body);
}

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
  if (auto version = Current(); !error && version && version->settled && version->stamp == stamp)
    return Json(version->body);
  return ReadAnew(asked);
}

StatsAnswer StatsHandler::ReadAnew(Clock::time_point asked) {
  std::lock_guard reading(read_mutex_);
  // A reading that began after this request arrived shows the file as it is
  // now: a crowd of requests costs one reading, not one each.
  std::shared_ptr<const Version> previous = Current();
  if (previous && previous->read_at >= asked) return Json(previous->body);

  auto version = std::make_shared<Version>();
  version->read_at = Clock::now();
  const auto wall = std::chrono::system_clock::now();
  {
    std::string bytes;
    const std::error_code error = ReadStampedFile(users_path_, bytes, version->stamp);
    if (IsMissing(error)) return EmptyObject();
    if (error) {
      auto text = std::make_shared<const std::string>("Cannot open file \"" + users_path_ + "\". " +
                                                      error.message());
      return {500, "text/plain; charset=utf-8", std::move(text)};
    }
    version->content_hash = std::hash<std::string_view>{}(bytes);
    if (previous && previous->stamp.size == version->stamp.size &&
        previous->content_hash == version->content_hash)
      version->body = previous->body;
    else
      version->body = std::make_shared<const std::string>(UsersTextToBody(bytes));
  }  // the file's bytes go before the next reading can begin
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(version->stamp.modified_ns)));
  version->settled = wall - modified > kSettleTime;
  std::lock_guard lock(mutex_);
  version_ = version;
  return Json(version->body);
}

}  // namespace orlen
