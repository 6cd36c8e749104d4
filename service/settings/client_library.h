#pragma once
// The Firebird client library the service loads from its program folder.
#include <string>

namespace orlen {

// Its full path in the program folder.
std::string ClientLibraryPath(const std::string& program_folder);
// The journal line with which the start refuses that library ("[Main][ERROR]Library
// libfbclient.so not found", "fbclient.dll" on Windows, ...); empty when it
// takes it.
std::string ClientLibraryProblem(const std::string& path);

}  // namespace orlen
