/*
 * Tests ReplaceFile on a real folder tree: the bytes written, the mode and owner that result, and
 * what else remains on disk. Each test builds its files and links in a folder of its own, calls
 * ReplaceFile, then reads the outcome back through the file system. Files() is compared with an
 * exact list, so a leftover temporary file or a vanished link fails the test.
 */
#include "platform/replace_file.h"
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep parallel runs and neighbouring tests out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("replace_file_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "program");
    fs::create_directories(dir_ / "etc");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every file of the test's folders, links included: no temporary file may stay.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (!fs::is_directory(e.symlink_status()))
        names.push_back(e.path().lexically_relative(dir_).string());
    // Directory iteration has no fixed order; sorting lets the result be compared with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// The configuration kept elsewhere, as a package may do it: the program folder
// holds a relative link to a link to the real file.
TEST_F(ReplaceFileTest, WritesThroughLinksKeepingOwnerAndMode) {
  const fs::path real = dir_ / "etc" / "orlenbridge.ini";
  std::ofstream(real) << "old";
  fs::create_symlink(real, dir_ / "etc" / "current.ini");
  // A relative target is resolved from the link's own folder, so this one leads from `program` to
  // etc/current.ini whatever the working directory is.
  fs::create_symlink("../etc/current.ini", dir_ / "program" / "orlenbridge.ini");
  // Neither 0600 nor 0644, the modes expected of new files below, so a kept mode cannot be
  // mistaken for a fresh one.
  chmod(real.c_str(), 0640);
  const bool root = geteuid() == 0;
  // Changing a file's owner takes root; other users run the test without the owner checks.
  if (root) {
    ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0);
  }

  ASSERT_TRUE(ReplaceFile((dir_ / "program" / "orlenbridge.ini").string(), "new"));
  EXPECT_EQ(ReadFile(real), "new");
  // A rename onto the given path itself would have put a plain file in the link's place.
  EXPECT_TRUE(fs::is_symlink(dir_ / "program" / "orlenbridge.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "etc" / "current.ini"));
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"etc/current.ini", "etc/orlenbridge.ini",
                                               "program/orlenbridge.ini"}));
}

TEST_F(ReplaceFileTest, NewFileIsPrivateAlsoBehindADanglingLink) {
  // The link's target does not exist yet; the call has to create it in `etc` and leave the link
  // alone.
  fs::create_symlink(dir_ / "etc" / "orlenbridge.ini", dir_ / "program" / "orlenbridge.ini");
  ASSERT_TRUE(ReplaceFile((dir_ / "program" / "orlenbridge.ini").string(), "first"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "program" / "orlenbridge.ini"));
  EXPECT_EQ(ReadFile(dir_ / "etc" / "orlenbridge.ini"), "first");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "etc" / "orlenbridge.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The service's state: no secret, rewritten at every change.
TEST_F(ReplaceFileTest, AFileForAllIsMadeReadableByAll) {
  const std::string path = (dir_ / "program" / "status.json").string();
  const ReplaceOptions state{.readable_by_all = true, .durable = false};
  ASSERT_TRUE(ReplaceFile(path, "first", state));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // An existing file keeps its mode, whatever the options.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(ReplaceFile(path, "second", state));
  EXPECT_EQ(ReadFile(path), "second");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"program/status.json"}));
}

TEST_F(ReplaceFileTest, FailuresLeaveEverythingAsItWas) {
  // Each link leads to the other, so following them never reaches a file.
  fs::create_symlink(dir_ / "etc" / "b", dir_ / "etc" / "a");  // a loop of links
  fs::create_symlink(dir_ / "etc" / "a", dir_ / "etc" / "b");
  fs::create_directories(dir_ / "etc" / "folder");
  fs::create_symlink(dir_ / "etc" / "folder", dir_ / "program" / "to_folder");
  // Holds etc/a, etc/b and program/to_folder; Files() leaves out plain folders.
  const std::vector<std::string> before = Files();
  // In turn: a loop, a folder, a link to a folder, and a file whose folder does not exist.
  for (const char* name : {"etc/a", "etc/folder", "program/to_folder", "missing/x.ini"})
    EXPECT_FALSE(ReplaceFile((dir_ / name).string(), "x")) << name;
  EXPECT_EQ(Files(), before);
}

}  // namespace
}  // namespace orlen
