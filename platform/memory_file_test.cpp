/*
 * Writes a file in two appends, reads it back and sends it from offset 100 through a non-blocking
 * socket pair. The first sends run with no reader until the socket is full, the rest while a
 * thread drains the other end.
 */
#include "platform/memory_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace orlen {
namespace {

TEST(MemoryFile, WrittenOnceReadAndSentInParts) {
  MemoryFile file("test");
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.Read(), "");
  std::string bytes;
  // With the commas this makes 588890 bytes, which the test needs to be more than the socket pair
  // holds.
  for (int i = 0; i < 100000; ++i) bytes += std::to_string(i) + ",";
  file.Append(bytes.substr(0, 1000));
  file.Append(bytes.substr(1000));
  ASSERT_EQ(file.Size(), bytes.size());
  EXPECT_EQ(file.Read(), bytes);

  // A socket pair whose reader has not read yet: the file goes in parts, and
  // a full socket takes nothing without making the caller wait.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  uint64_t offset = 100, sent = 0;
  std::error_code error;
  while (!(error = file.SendTo(pair[0], offset, file.Size() - offset, sent)) && sent > 0)
    offset += sent;
  EXPECT_EQ(error, std::errc::operation_would_block);
  EXPECT_LT(offset, file.Size());
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    // Zero comes only after the writer's shutdown; a negative result also covers a socket that is
    // empty for now.
    for (ssize_t n; (n = recv(pair[1], buf, sizeof buf, 0)) != 0;) {
      if (n > 0)
        received.append(buf, static_cast<size_t>(n));
      else
        std::this_thread::yield();
    }
  });
  while (offset < file.Size()) {
    error = file.SendTo(pair[0], offset, file.Size() - offset, sent);
    ASSERT_TRUE(!error || error == std::errc::operation_would_block) << error.message();
    offset += sent;
  }
  // Without this the reader would never see the end of the stream, and join would hang.
  shutdown(pair[0], SHUT_WR);
  reader.join();
  EXPECT_EQ(received, bytes.substr(100));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace orlen
