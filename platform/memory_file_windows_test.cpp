#include <gtest/gtest.h>

// Boost 1.74 Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <thread>

#include "platform/memory_file.h"

namespace orlen {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// As on Linux with a socket pair, here over loopback TCP with buffers well below the file's size:
// the file goes in parts, and a full socket takes nothing without making the
// caller wait.
TEST(MemoryFileWindows, WrittenOnceReadAndSentInParts) {
  MemoryFile file("test");
  EXPECT_EQ(file.Read(), "");
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += std::to_string(i) + ",";
  file.Append(bytes.substr(0, 1000));
  file.Append(bytes.substr(1000));
  ASSERT_EQ(file.Size(), bytes.size());
  EXPECT_EQ(file.Read(), bytes);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket sender(io), receiver(io);
  sender.connect(acceptor.local_endpoint());
  acceptor.accept(receiver);
  sender.set_option(asio::socket_base::send_buffer_size(64 * 1024));
  receiver.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  sender.non_blocking(true);

  uint64_t offset = 100, sent = 0;
  std::error_code error;
  while (!(error = file.SendTo(sender.native_handle(), offset, file.Size() - offset, sent)) &&
         sent > 0)
    offset += sent;
  EXPECT_EQ(error, std::errc::operation_would_block);
  EXPECT_LT(offset, file.Size());
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    boost::system::error_code ec;
    while (size_t n = receiver.read_some(asio::buffer(buf), ec)) received.append(buf, n);
  });
  while (offset < file.Size()) {
    error = file.SendTo(sender.native_handle(), offset, file.Size() - offset, sent);
    ASSERT_TRUE(!error || error == std::errc::operation_would_block) << error.message();
    if (sent == 0) std::this_thread::yield();
    offset += sent;
  }
  sender.shutdown(tcp::socket::shutdown_send);
  reader.join();
  EXPECT_EQ(received, bytes.substr(100));
}

}  // namespace
}  // namespace orlen
