/*
 * Bounds files on disk by shifting numbered names and by deleting old files. RotateBySize takes
 * every old name from RotatedName, so the numbering lives in the file names alone and nothing is
 * remembered between calls. The file system calls here report through an error_code, so a failure
 * ends as a return value or a skipped file.
 */
#include "service/journal/rotation.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/program_folder.h"

namespace orlen {
namespace fs = std::filesystem;

std::string RotatedName(const std::string& path, int n) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot counts only after the last separator: in "/opt/a.b/history" the dot at 6 lies before the
  // slash at 8, so the number goes at the end.
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!has_extension) return path + "." + std::to_string(n);
  return path.substr(0, dot) + "." + std::to_string(n) + path.substr(dot);
}

bool RotateBySize(const std::string& path, uint64_t max_bytes, int keep) {
  std::error_code error;
  const fs::path file = PathOf(path);
  const uintmax_t size = fs::file_size(file, error);
  if (error || size < max_bytes) return false;
  if (keep <= 0) return fs::remove(file, error);
  // Oldest first, so that every move goes to a name that is free.
  fs::remove(PathOf(RotatedName(path, keep)), error);
  // With keep 3 this moves 2 to 3, then 1 to 2, which frees 1 for the live file; a missing number
  // is passed over.
  for (int n = keep - 1; n >= 1; --n) {
    const fs::path from = PathOf(RotatedName(path, n));
    if (fs::exists(from, error)) fs::rename(from, PathOf(RotatedName(path, n + 1)), error);
  }
  fs::rename(file, PathOf(RotatedName(path, 1)), error);
  return !error;
}

int RemoveDumpsOlderThan(const std::string& folder, int days) {
  if (days <= 0) return 0;
  std::error_code error;
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * days;
  int removed = 0;
  fs::directory_iterator it(PathOf(folder), error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::u8string name = it->path().filename().u8string();
    const bool dump =
        (name.starts_with(u8"tx_") || name.starts_with(u8"rx_")) && name.ends_with(u8".json");
    // Kept apart from `error`, which ends the loop: trouble with one file only skips that file.
    std::error_code ignored;
    if (!dump || !it->is_regular_file(ignored)) continue;
    const fs::file_time_type written = fs::last_write_time(it->path(), ignored);
    if (!ignored && written < limit && fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace orlen
