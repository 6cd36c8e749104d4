/*
 * Runs the append and overwrite functions on real files in a temporary folder that each test gets
 * for itself. The fixture names that folder by process id and test name, so test processes running
 * at once do not meet in it, and removes it afterwards.
 */
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process_id.h"
#include "platform/program_folder.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-output-" + std::to_string(CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run under the same process id would be appended to and spoil the
    // comparison.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_.string() + kPathSeparator + name; }
  fs::path dir_;
};

TEST_F(OutputFileTest, AppendCreatesThenAppendsAndOverwriteReplacesTheWhole) {
  const std::string file = Path("orlenbridge.log");
  AppendToFile(file, "one\r\n");
  AppendToFile(file, "two\r\n");
  EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\n");
  OverwriteFile(file, "new");
  EXPECT_EQ(ReadFile(file), "new");
  // With no bytes to write, opening alone must still create the file.
  OverwriteFile(Path("last_import.json"), "");
  EXPECT_TRUE(fs::exists(Path("last_import.json")));
}

TEST_F(OutputFileTest, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
  const std::string folder = Path("taken");
  // A folder standing where the file should be makes the open itself fail.
  fs::create_directory(folder);
  for (auto write : {AppendToFile, OverwriteFile}) {
    try {
      write(folder, "x");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("Cannot open file \"" + folder + "\". ")) << text;
      EXPECT_GT(text.size(), folder.size() + 20) << "the system's reason is missing";
    }
  }
}

}  // namespace
}  // namespace orlen
