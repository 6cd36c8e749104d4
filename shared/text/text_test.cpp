/*
 * Checks trimming, line flattening and the UTF-8/UTF-16 conversions on fixed samples, with
 * Cyrillic letters and a character that needs a surrogate pair.
 */
#include "shared/text/text.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(Text, TrimAndOneLine) {
  struct Case {
    std::string in, trimmed, one_line;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" \t a b \x01\x1f", "a b", "a b"},
      {"a\r\nb", "a\r\nb", "a  b"},
      {"\r\nx\n", "x", "x"},
      {"Иван ", "Иван", "Иван"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(OneLine(c.in), c.one_line) << c.in;
  }
}

TEST(Text, Utf16RoundTrip) {
  std::string s = "aЖ€\xF0\x9F\x98\x80";
  std::u16string w = Utf8ToUtf16(s);
  EXPECT_EQ(w.size(), 5u);  // the emoji takes two units
  EXPECT_EQ(Utf16ToUtf8(w), s);
  // A lead byte whose continuation is missing gives one U+FFFD, not an empty string.
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
}

}  // namespace
}  // namespace orlen
