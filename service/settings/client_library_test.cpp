/*
 * Runs ClientLibraryProblem against a temporary program folder that is put into a different state
 * for each case, and compares both the journal line and the fault kind. Each case supplies a
 * function that creates its file; the loop then works out which of two names to check.
 */
#include "service/settings/client_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_id.h"
#include "platform/program_folder.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

const std::string kName = kClientLibraryName;

// Puts the file beside `path` with "old_" before the name: "/tmp/d/x.so" as the folder's library
// would give "/tmp/d/old_" followed by kName.
std::string OldClient(const std::string& path) {
  return fs::path(PathOf(path)).parent_path().string() + "/old_" + kName;
}

TEST(ClientLibraryProblem, RefusesWhatTheServiceCannotUse) {
  const fs::path dir =
      fs::temp_directory_path() / ("orlen-client-library-" + std::to_string(CurrentProcessId()));
  // The process id keeps simultaneous runs apart; clearing the folder first drops what an earlier
  // run with the same id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = ClientLibraryPath(dir.string() + "/");
  EXPECT_EQ(path, dir.string() + "/" + kName);

  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    LibraryFault fault;
    std::string line;
  } cases[] = {
      {"none", [](const std::string&) {}, LibraryFault::kMissing,
       "[Main][ERROR]Library " + kName + " not found"},
      {"a text file", [](const std::string& p) { std::ofstream(PathOf(p)) << "not a library"; },
       LibraryFault::kNot64Bit, "[Main][ERROR]64-bit library " + kName + " required"},
      // A 2.5 client: a 64-bit library that loads, with the isc_* functions
      // only. Under another name: Wine takes the tests' client bridge for any
      // "fbclient.dll".
      {"a client older than 3.0",
       [](const std::string& p) { fs::copy_file(ORLEN_OLD_CLIENT_STAND_IN, PathOf(OldClient(p))); },
       LibraryFault::kTooOld,
       "[Main][ERROR]Library " + kName +
           " has no fb_get_master_interface: the service needs the Firebird 3.0 or later "
           "client"},
  };
  // The old client has to stay the last case: its file is not removed between rounds, and once it
  // exists it is the one checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(PathOf(path));
    c.make(path);
    const std::string library = fs::exists(PathOf(OldClient(path))) ? OldClient(path) : path;
    // Starts at a value that no case expects, so a fault left unwritten fails the test.
    LibraryFault fault = LibraryFault::kNone;
    EXPECT_EQ(ClientLibraryProblem(library, &fault), c.line);
    EXPECT_EQ(fault, c.fault);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);  // a loaded library may hold its file on Windows
}

}  // namespace
}  // namespace orlen
