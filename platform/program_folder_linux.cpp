/*
 * Resolves the /proc/self/exe link to the program's file and cuts the folder from it.
 */
#include "platform/program_folder.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

namespace orlen {

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find the program's own path");
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  // The + 1 keeps the slash: "/opt/a/b" gives "/opt/a/".
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace orlen
