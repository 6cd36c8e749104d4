/*
 * Compares the built-in Windows-1251 table, byte by byte, with what iconv gives for CP1251.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/codepage.h"

namespace orlen {
namespace {

// glibc's own table is an independent reference for every assigned byte.
std::string IconvToUtf8(unsigned char b) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  char in[1] = {static_cast<char>(b)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return {};
  // Built from the length, not as a C string, so that byte 0 yields one character and is compared
  // too.
  return std::string(out, op - out);
}

TEST(CodePage, EveryByteMatchesTheSystemTable) {
  for (int b = 0; b < 256; ++b) {
    std::string expected = IconvToUtf8(static_cast<unsigned char>(b));
    // An empty answer means iconv rejected the byte, so there is nothing to compare.
    if (!expected.empty()) {
      EXPECT_EQ(AnsiToUtf8(std::string(1, static_cast<char>(b))), expected) << "byte " << b;
    }
  }
}

}  // namespace
}  // namespace orlen
