/*
 * Checks the version text against this program's own resource, then against a file without one and
 * a missing file.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/program_folder.h"

namespace orlen {
namespace {

// This test program carries the version 1.2.0.19 (platform/CMakeLists.txt).
TEST(FileVersionText, MajorMinorReleaseOfTheResourceOrNothing) {
  EXPECT_EQ(FileVersionText(ProgramPath()), "1.2.0");

  const std::string text = ProgramFolder() + "file_version_test.txt";
  // The temporary stream closes with this statement, so the text is on disk before it is examined.
  std::ofstream(text) << "MZ no program";
  EXPECT_EQ(FileVersionText(text), "");
  EXPECT_EQ(FileVersionText(ProgramFolder() + "missing.exe"), "");
  std::filesystem::remove(text);
}

}  // namespace
}  // namespace orlen
