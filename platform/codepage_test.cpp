#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

// The cases are written for Windows-1251, always the code page on Linux; a
// Windows machine with another ANSI code page has other answers.
bool CodePageIs1251() {
  return AnsiToUtf8("\xC0\xFF") == "Ая";
}

TEST(CodePage, EveryByteRoundTrips) {
  if (!CodePageIs1251()) GTEST_SKIP() << "the ANSI code page is not Windows-1251";
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(byte)), byte) << "byte " << b;
  }
  EXPECT_EQ(AnsiToUtf8("\x98"), "\xC2\x98") << "the unassigned byte";
}

struct Case {
  const char* utf8;
  const char* ansi;
} const kCases[] = {
    {"", ""},
    {"plain ASCII", "plain ASCII"},
    {"Иванов Ёж", "\xC8\xE2\xE0\xED\xEE\xE2 \xA8\xE6"},
    {"№ 5 — ok", "\xB9 5 \x97 ok"},
    {"caf\xC3\xA9", "caf?"},      // é is not in the code page
    {"\xF0\x9F\x98\x80!", "?!"},  // neither is an emoji
    {"bad\xC3", "bad?"},          // truncated sequence
    {"x\x80y", "x?y"},            // stray continuation byte
};

TEST(CodePage, Conversions) {
  if (!CodePageIs1251()) GTEST_SKIP() << "the ANSI code page is not Windows-1251";
  for (const auto& c : kCases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  EXPECT_EQ(Utf8ToAnsi(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(AnsiToUtf8(std::string("\xC6\0z", 3)), std::string("Ж\0z", 4));
}

// The database's text is Windows-1251 on every machine, whatever its code page.
TEST(CodePage, Windows1251WhateverTheCodePage) {
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8ToWin1251(c.utf8), c.ansi) << c.utf8;
    if (std::string(c.ansi).find('?') == std::string::npos) {
      EXPECT_EQ(Win1251ToUtf8(c.ansi), c.utf8) << c.utf8;
    }
  }
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToWin1251(Win1251ToUtf8(byte)), byte) << "byte " << b;
  }
}

}  // namespace
}  // namespace orlen
