#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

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
  return std::string(out, op - out);
}

TEST(CodePage, EveryByteMatchesTheSystemTableAndRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = AnsiToUtf8(byte);
    std::string expected = IconvToUtf8(static_cast<unsigned char>(b));
    if (!expected.empty()) {
      EXPECT_EQ(utf8, expected) << "byte " << b;
    }
    EXPECT_EQ(Utf8ToAnsi(utf8), byte) << "byte " << b;
  }
}

TEST(CodePage, Conversions) {
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"Иванов Ёж", "\xC8\xE2\xE0\xED\xEE\xE2 \xA8\xE6"},
      {"№ 5 — ok", "\xB9 5 \x97 ok"},
      {"caf\xC3\xA9", "caf?"},               // é is not in the code page
      {"\xF0\x9F\x98\x80!", "?!"},           // neither is an emoji
      {"bad\xC3", "bad?"},                   // truncated sequence
      {"x\x80y", "x?y"},                     // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

}  // namespace
}  // namespace orlen
