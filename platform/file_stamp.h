#pragma once
#include <cstdint>
#include <string>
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

// Reads the whole file at `path` into `bytes` and gives the stamp of what was
// read. A file whose stamp changes while it is read (written meanwhile) is
// read again, up to three times in all.
std::error_code ReadStampedFile(const std::string& path, std::string& bytes, FileStamp& stamp);

}  // namespace orlen
