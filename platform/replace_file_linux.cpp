#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

namespace orlen {
namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Where a chain of symbolic links ends; the path itself when it is no link.
// The end need not exist: writing through a dangling link creates its target.
std::optional<std::string> FinalTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return errno == EINVAL || errno == ENOENT ? std::optional(path) : std::nullopt;
    if (static_cast<size_t>(n) == sizeof buf) return std::nullopt;
    std::string target(buf, static_cast<size_t>(n));
    path = target[0] == '/' ? target : FolderOf(path) + target;
  }
  return std::nullopt;  // a loop of links
}

bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view contents, ReplaceOptions options) {
  const std::optional<std::string> target = FinalTarget(path);
  if (!target) return false;
  struct stat old {};
  const bool exists = stat(target->c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return false;

  std::string tmp = *target + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  // Made by whoever saves (root, as a rule): given back to the file's owner.
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()))
    ok = fchown(fd, old.st_uid, old.st_gid) == 0;
  const mode_t fresh = options.readable_by_all ? 0644 : 0600;
  ok = ok && fchmod(fd, exists ? old.st_mode & 07777 : fresh) == 0;
  ok = ok && WriteAll(fd, contents);
  ok = ok && (!options.durable || fsync(fd) == 0);
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), target->c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  if (!options.durable) return true;
  // The rename itself is kept only once the folder is flushed.
  std::string folder = FolderOf(*target);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace orlen
