/*
 * Checks stamps and stamped reading on real files in a temporary folder. The first test varies
 * size, time and identity one at a time while the others stay equal. The second reads files of
 * sizes around the block limit back through a collecting callback and compares bytes, block count
 * and stamp. The last one covers missing paths and a folder in place of a file.
 */
#include "platform/file_stamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orlen {
namespace {

namespace fs = std::filesystem;

// The folder carries the process id, so test processes running side by side do not share it. path_
// names a file that does not exist until a test writes it.
class FileStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orlen-stamp-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "users.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  FileStamp Stamp() {
    FileStamp stamp;
    EXPECT_FALSE(StampFile(path_, stamp));
    return stamp;
  }
  // The same modification time for every version, so that only the other
  // parts of the stamp can tell them apart.
  void SetTime(const std::string& path) { fs::last_write_time(path, kTime); }
  void SetTime() { SetTime(path_); }
  // Fixed once for each test object, so repeated SetTime calls within a test give equal times.
  const fs::file_time_type kTime = fs::file_time_type::clock::now() - std::chrono::hours(24);

  fs::path dir_;
  std::string path_;
};

TEST_F(FileStampTest, EachPartTellsVersionsApart) {
  Write(path_, "abc");
  SetTime();
  const FileStamp first = Stamp();
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(Stamp(), first);

  Write(path_, "abcd");  // size
  SetTime();
  EXPECT_NE(Stamp(), first);

  // Writing in place keeps the file's identity, so equal size and time bring the first stamp back.
  Write(path_, "abc");
  SetTime();
  const FileStamp again = Stamp();
  EXPECT_EQ(again, first);
  fs::last_write_time(path_, kTime + std::chrono::seconds(1));  // time
  EXPECT_NE(Stamp(), again);

  SetTime();
  // Both files exist until the rename, so they cannot have the same identity.
  const std::string other = (dir_ / "new").string();  // identity: renamed over
  Write(other, "abc");
  SetTime(other);
  fs::rename(other, path_);
  const FileStamp renamed = Stamp();
  EXPECT_EQ(renamed.size, first.size);
  EXPECT_EQ(renamed.modified_ns, first.modified_ns);
  EXPECT_NE(renamed, first);
}

// The blocks of a reading, joined, and how many there were.
struct Blocks {
  std::string bytes;
  int count = 0;
  std::function<void(std::string_view, bool)> Take() {
    // The function refers to this object, which must outlive it and stay where it is.
    return [this](std::string_view block, bool start) {
      // A new start drops the earlier blocks, so after a repeated reading only the last one
      // counts.
      if (start) *this = Blocks();
      bytes.append(block);
      ++count;
    };
  }
};

TEST_F(FileStampTest, ReadGivesTheBytesInBlocksAndTheirStamp) {
  for (size_t size : {size_t{0}, size_t{1}, kFileBlock, kFileBlock + 1, 3 * kFileBlock + 77}) {
    std::string bytes(size, 'x');
    // A varying mark every 1000 bytes (offset 1000 gets 'm') lets lost or swapped blocks show.
    for (size_t i = 0; i < size; i += 1000) bytes[i] = static_cast<char>('a' + i % 26);
    Write(path_, bytes);
    Blocks blocks;
    FileStamp stamp;
    ASSERT_FALSE(ReadStampedFile(path_, blocks.Take(), stamp)) << size;
    EXPECT_EQ(blocks.bytes, bytes) << size;
    // Rounded up to whole blocks: kFileBlock + 1 gives 2, 3 * kFileBlock + 77 gives 4; the empty
    // file still counts 1.
    EXPECT_EQ(blocks.count,
              static_cast<int>(std::max<size_t>(1, (size + kFileBlock - 1) / kFileBlock)))
        << size;
    EXPECT_EQ(stamp, Stamp()) << size;
  }
}

TEST_F(FileStampTest, Errors) {
  FileStamp stamp;
  Blocks bytes;
  EXPECT_EQ(StampFile(path_, stamp), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ReadStampedFile(path_, bytes.Take(), stamp), std::errc::no_such_file_or_directory);
  EXPECT_EQ(StampFile(path_ + "/x", stamp), std::errc::no_such_file_or_directory);
  Write(path_, "a");
  // A file taken for a folder: Windows says "path not found", as for a
  // missing folder; the callers take both for a missing file.
  const std::error_code under_file = StampFile(path_ + "/x", stamp);
  EXPECT_TRUE(under_file == std::errc::not_a_directory ||
              under_file == std::errc::no_such_file_or_directory)
      << under_file.message();
  // On Linux a folder can be opened for reading and only read fails, so the error comes before any
  // block is delivered.
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_EQ(ReadStampedFile(path_, bytes.Take(), stamp), std::errc::is_a_directory);
  EXPECT_EQ(bytes.count, 0);
}

}  // namespace
}  // namespace orlen
