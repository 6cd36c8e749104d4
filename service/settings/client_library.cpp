/*
 * Looks for the client library file first and at its image kind second, and gives the journal line
 * of the first check that fails.
 */
#include "service/settings/client_library.h"

#include <filesystem>

#include "platform/image_kind.h"
#include "platform/program_folder.h"

namespace orlen {
namespace {

constexpr int kImageX8664 = 2;

bool FileExists(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(PathOf(path), error);
  // A folder of that name, or a path whose status cannot be read, counts as not found.
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

// The folder must end with its separator, as the name is simply appended.
std::string ClientLibraryPath(const std::string& program_folder) {
  return program_folder + kClientLibraryName;
}

std::string ClientLibraryProblem(const std::string& path) {
  if (!FileExists(path))
    return std::string("[Main][ERROR]Library ") + kClientLibraryName + " not found";
  if (ImageKind(path) != kImageX8664)
    return std::string("[Main][ERROR]64-bit library ") + kClientLibraryName + " required";
  return "";
}

}  // namespace orlen
