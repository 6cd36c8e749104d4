#include "service/stats/users_text.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string body;
};

TEST(UsersTextToBody, Cases) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"empty file", "", ""},
      {"one line without break", "{\"a\":1}", "{\"a\":1}\r\n"},
      {"CRLF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"LF only", "a\nb\nc", "a\r\nb\r\nc\r\n"},
      {"lone CR", "a\rb\r", "a\r\nb\r\n"},
      {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"empty lines kept", "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
      {"only a break", "\n", "\r\n"},
      {"NUL in line two", "one\r\ntw\0o\r\nthree"s, "one\r\ntw\r\n"},
      {"NUL first", "\0abc"s, ""},
      {"Windows-1251 Cyrillic", "\xC8\xE2\xE0\xED\xEE\xE2 \xB8", "Иванов ё\r\n"},
      {"Windows-1251 unassigned byte survives", "\x98", "\xC2\x98\r\n"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFИванов\n", "Иванов\r\n"},
      {"UTF-8 mark, malformed byte",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD\r\n"},
      {"UTF-16 LE", "\xFF\xFE\x18\x04\x0A\x00z\x00"s, "И\r\nz\r\n"},
      {"UTF-16 BE", "\xFE\xFF\x04\x18\x00\x0D\x00\x0A\x00z"s, "И\r\nz\r\n"},
      {"UTF-16 LE NUL ends", "\xFF\xFEo\x00\x00\x00k\x00"s, "o\r\n"},
      {"UTF-16 LE mark only", "\xFF\xFE", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsersTextToBody(c.bytes), c.body) << c.name;
}

}  // namespace
}  // namespace orlen
