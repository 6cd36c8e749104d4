#pragma once
// The Firebird client library the service loads from its program folder.
#include <string>

namespace orlen {

// Its full path in the program folder.
std::string ClientLibraryPath(const std::string& program_folder);

// Why the start refuses a client library: none there, not a 64-bit image, or
// a client older than Firebird 3.0 (it loads but lacks the interface the
// service uses, fb_get_master_interface). A library that cannot be loaded at
// all (a run-time DLL missing beside it) is not refused here: the workers
// report the system's reason at every attempt.
enum class LibraryFault { kNone, kMissing, kNot64Bit, kTooOld };

// The journal line with which the start refuses that library ("[Main][ERROR]Library
// libfbclient.so not found", "fbclient.dll" on Windows, ...); empty when it
// takes it. `fault` gets the kind.
std::string ClientLibraryProblem(const std::string& path, LibraryFault* fault = nullptr);

// What to do about a client older than 3.0, for the check's report.
extern const char kOldClientAdvice[];

}  // namespace orlen
