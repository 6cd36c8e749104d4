#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace orlen::testing {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".new";
  std::ofstream(temporary, std::ios::binary) << text;
  // Windows refuses to replace a file while a reader (the simulator reading
  // its control file) has it open: try again for a while.
  std::error_code error;
  for (int attempt = 0; attempt < 200; ++attempt) {
    fs::rename(temporary, path, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw fs::filesystem_error("cannot rename", temporary, path, error);
}

TempDir::TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // A random part, so that two runs of one test at once do not share it.
  const unsigned tag = std::random_device{}() % 1000000;
  path_ = fs::temp_directory_path() /
          ("orlen-sim-" + std::to_string(tag) + "-" + info->test_suite_name() + "-" + info->name());
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace orlen::testing
