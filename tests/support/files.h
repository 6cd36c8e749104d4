#pragma once
// Files and folders for the tests (library orlen_test_support).
#include <filesystem>
#include <string>

namespace orlen::testing {

// The whole file as it is on disk; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces a file the way a careful writer does: a new file renamed over it.
void WriteFile(const std::string& path, const std::string& text);

// A folder of the running test's own, named after the test, made empty by the
// constructor and removed with its contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orlen::testing
