#pragma once
#include <filesystem>
#include <string>

namespace orlen {

// Full path of the running program file (UTF-8).
std::string ProgramPath();

// Folder of the running program, with its trailing separator. Every file of
// ours is looked up here, never in the working directory.
std::string ProgramFolder();

// A path held as UTF-8, as every path of the program is, for the file system.
// A plain std::string would be taken in the ANSI code page on Windows, and a
// folder named in Cyrillic would not be found there.
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The separator between a folder and a file name on this system, what
// follows a program's name in its file name, and the file name of the
// Firebird client library that the service loads from its program folder;
// the default size in MB at which the service rotates its journal itself
// (Linux leaves that to logrotate).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kProgramFileSuffix = ".exe";
inline constexpr const char* kClientLibraryName = "fbclient.dll";
inline constexpr int kDefaultJournalMaxMb = 10;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kProgramFileSuffix = "";
inline constexpr const char* kClientLibraryName = "libfbclient.so";
inline constexpr int kDefaultJournalMaxMb = 0;
#endif

}  // namespace orlen
