#pragma once
#include <string>

namespace orlen {

// The version of a program file as "major.minor.release" (the build number,
// the fourth of the Windows version, left out): on Windows from the file's
// version resource, empty text when it has none or the file cannot be read.
// Linux program files carry no version; there every path gives the version
// of this build.
std::string FileVersionText(const std::string& path);

}  // namespace orlen
