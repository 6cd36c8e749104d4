#pragma once
#include <string>

namespace orlen {

// Full path of the running program file.
std::string ProgramPath();

// Folder of the running program, with its trailing separator. Every file of
// ours is looked up here, never in the working directory.
std::string ProgramFolder();

// The separator between a folder and a file name on this system.
inline constexpr char kPathSeparator = '/';

}  // namespace orlen
