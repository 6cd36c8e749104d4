#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orlen {

// What tells one version of a file from another without reading it: the
// file's identity on its volume, its size and its modification time.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t id = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since 1970-01-01 UTC, as std::chrono::system_clock counts
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`. The error is the system's (for a missing
// file std::errc::no_such_file_or_directory or not_a_directory).
std::error_code StampFile(const std::string& path, FileStamp& stamp);

// Reads the whole file at `path`, handing it to `take` in order in blocks of
// kFileBlock bytes (the last one shorter), and gives the stamp of what was
// read. A file whose stamp changes while it is read (written meanwhile) is
// read again from its start, up to three times in all; `take` is told when a
// reading starts (`start` true on its first block, also for an empty file).
inline constexpr size_t kFileBlock = 256 * 1024;
std::error_code ReadStampedFile(const std::string& path,
                                const std::function<void(std::string_view block, bool start)>& take,
                                FileStamp& stamp);

}  // namespace orlen
