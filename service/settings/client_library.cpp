/*
 * Decides whether the client library at a given path can be used by the service. The checks run in
 * order: file present, 64-bit image, needed function exported; the first to fail fixes both the
 * journal line and the fault kind. Every outcome, acceptance included, leaves through Refuse.
 */
#include "service/settings/client_library.h"

#include <filesystem>

#include "platform/image_kind.h"
#include "platform/program_folder.h"
#include "platform/shared_library.h"

namespace orlen {
namespace {

constexpr int kImageX8664 = 2;

bool FileExists(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(PathOf(path), error);
  // A directory of that name counts as missing, and so does a path whose status cannot be read.
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string Refuse(LibraryFault kind, LibraryFault* fault, std::string line) {
  // When given, `fault` is written on acceptance too (kNone), so no earlier value survives in it.
  if (fault != nullptr) *fault = kind;
  return line;
}

}  // namespace

const char kOldClientAdvice[] =
    "a Firebird 3.0 or later client also connects to servers of 2.5 and 2.1: take its "
    "64-bit client from a Firebird 3.0 or later kit (see \"The Firebird client\" in the guide)";

std::string ClientLibraryPath(const std::string& program_folder) {
  // Joined as is, so `program_folder` has to end with the path separator.
  return program_folder + kClientLibraryName;
}

std::string ClientLibraryProblem(const std::string& path, LibraryFault* fault) {
  if (!FileExists(path))
    return Refuse(LibraryFault::kMissing, fault,
                  std::string("[Main][ERROR]Library ") + kClientLibraryName + " not found");
  if (ImageKind(path) != kImageX8664)
    return Refuse(LibraryFault::kNot64Bit, fault,
                  std::string("[Main][ERROR]64-bit library ") + kClientLibraryName + " required");
  // The service speaks only the interface of Firebird 3.0 and later; a 2.5
  // client exports the isc_* functions alone.
  if (FindLibraryFunction(path, "fb_get_master_interface") == LibraryLookup::kNoFunction)
    return Refuse(LibraryFault::kTooOld, fault,
                  std::string("[Main][ERROR]Library ") + kClientLibraryName +
                      " has no fb_get_master_interface: the service needs the Firebird 3.0 or "
                      "later client");
  // Any lookup result but kNoFunction ends here: only a definite lack of the function refuses the
  // library.
  return Refuse(LibraryFault::kNone, fault, "");
}

}  // namespace orlen
