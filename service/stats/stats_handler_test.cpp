#include "service/stats/stats_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace orlen {
namespace {

namespace fs = std::filesystem;

std::string Body(const StatsAnswer& answer) {
  return answer.file ? answer.file->Read() : answer.text;
}

class StatsHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orlen-handler-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    users_ = (dir_ / "users.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Written beside users.txt and renamed over it, as a program that
  // publishes the list would; `age` sets its modification time back.
  void Replace(const std::string& bytes, std::chrono::seconds age = std::chrono::hours(24)) {
    const std::string fresh = users_ + ".new";
    std::ofstream(fresh, std::ios::binary) << bytes;
    fs::last_write_time(fresh, kNow - age);
    fs::rename(fresh, users_);
  }

  const fs::file_time_type kNow = fs::file_time_type::clock::now();
  fs::path dir_;
  std::string users_;
};

TEST_F(StatsHandlerTest, OneConvertedAnswerPerVersionOfTheFile) {
  StatsHandler handler(users_);
  Replace("one\n");
  const StatsAnswer first = handler.IdHTTPServer1CommandGet();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(Body(first), "one\r\n");
  // Shared, not converted again.
  EXPECT_EQ(handler.IdHTTPServer1CommandGet().file, first.file);

  // Touched: read again, and the same bytes keep the same answer.
  fs::last_write_time(users_, kNow - std::chrono::hours(23));
  EXPECT_EQ(handler.IdHTTPServer1CommandGet().file, first.file);

  // Another file of the same size and time renamed over it: its identity
  // tells it apart.
  Replace("two\n", std::chrono::hours(23));
  const StatsAnswer second = handler.IdHTTPServer1CommandGet();
  EXPECT_EQ(Body(second), "two\r\n");
  EXPECT_EQ(Body(first), "one\r\n");  // a connection still sending it keeps it whole

  // Rewritten in place moments apart with the same size: the modification
  // time may not tell, so a file this new is read for every request.
  for (const char* text : {"aaa\n", "bbb\n", "ccc\n", "ddd\n"}) {
    std::ofstream(users_, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(Body(handler.IdHTTPServer1CommandGet()), std::string(text, 3) + "\r\n");
  }

  fs::remove(users_);
  EXPECT_EQ(Body(handler.IdHTTPServer1CommandGet()), "{}");
  Replace("back\n");
  EXPECT_EQ(Body(handler.IdHTTPServer1CommandGet()), "back\r\n");
}

TEST_F(StatsHandlerTest, ConcurrentRequestsWhileTheFileIsReplacedGetOneWholeVersion) {
  const std::string a(300000, 'a'), b(200000, 'b');
  const std::string body_a = a + "\r\n", body_b = b + "\r\n";
  Replace(a);
  StatsHandler handler(users_);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, seen_a{0}, seen_b{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        const StatsAnswer answer = handler.IdHTTPServer1CommandGet();
        if (Body(answer) == body_a)
          ++seen_a;
        else if (Body(answer) == body_b)
          ++seen_b;
        else
          ++wrong;
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    Replace(round % 2 == 0 ? b : a, std::chrono::seconds(round % 3 == 0 ? 0 : 3600));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(seen_a, 0);
  EXPECT_GT(seen_b, 0);
}

}  // namespace
}  // namespace orlen
