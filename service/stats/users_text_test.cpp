/*
 * Tests the conversion of "users.txt" bytes in three steps that build on each other. A table pairs
 * short inputs with hand-written bodies, then random code-page text is compared with a slow,
 * simple reading of the same rules. The last test takes the whole-text function as its yardstick
 * for the block-wise converter, so a failure there means little until the first two pass.
 */
#include "service/stats/users_text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/codepage.h"

namespace orlen {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string body;
};

TEST(UsersTextToBody, Cases) {
  using namespace std::string_literals;
  // The s suffix is needed where a literal holds a code-0 byte: without it the string would stop
  // at that byte. The malformed UTF-8 case is split into two literals because "\xBFa" would be
  // read as one escape. In the UTF-16 LE case 18 04 is U+0418, 0A 00 a line feed and 7A 00 "z".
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

// The converter works in blocks and in 16-byte steps; compare it with the
// plain reading of the rules on random text around those boundaries.
std::string Reference(std::string_view bytes) {
  // Without a NUL, find gives npos and substr takes the whole text. Byte-order marks are unknown
  // here, so the input must not start with one.
  std::string text = AnsiToUtf8(bytes.substr(0, bytes.find('\0')));
  std::string body;
  size_t start = 0;
  // Ends as soon as nothing follows a break, so "a\r\n" gives one line and not a second, empty
  // one, and an empty text gives an empty body.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    body += text.substr(start, end - start) + "\r\n";
    // Steps over CR LF as one break, otherwise over one character. For "a\n\rb" the LF counts
    // alone and the CR then closes an empty line. After a last line without a break, start passes
    // the end and the loop stops.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return body;
}

TEST(UsersTextToBody, AgreesWithThePlainRulesOnRandomText) {
  std::mt19937 rng(1251);
  // The order matters: the 26 letters and 10 digits must come first, since a spread of 36 picks
  // from them alone and so gives a text without breaks.
  const std::string alphabet = std::string("abcdefghijklmnopqrstuvwxyz0123456789\":,{}[] ") +
                               "\xC0\xC8\xE0\xEF\xF0\xFF\xA8\xB8\x85\x98\x80" + "\r\n\r\n";
  for (int round = 0; round < 300; ++round) {
    size_t length = std::uniform_int_distribution<size_t>(0, 5000)(rng);
    // Long plain runs in some rounds, so that the 16-byte steps and the
    // block ends fall everywhere.
    size_t spread = round % 3 == 0 ? 36 : alphabet.size();
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
      bytes += alphabet[std::uniform_int_distribution<size_t>(0, spread - 1)(rng)];
    if (round % 10 == 0 && !bytes.empty()) bytes[bytes.size() / 2] = '\0';
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) bytes[0] = 'a';
    ASSERT_EQ(UsersTextToBody(bytes), Reference(bytes)) << "round " << round;
  }
}

TEST(UsersTextConverter, BlocksGiveTheBodyOfTheWholeText) {
  using namespace std::string_literals;
  std::mt19937 rng(866);
  // The texts of up to two bytes end before a three-byte mark could be complete, so the converter
  // must settle them in Finish.
  std::vector<std::string> texts = {"",
                                    "a",
                                    "ab",
                                    "a\r",
                                    "a\r\nb\r\n",
                                    "\xEF\xBB\xBF\xD0\x98\r\nz",
                                    "\xFF\xFE\x18\x04\x0A\x00z\x00"s,
                                    "\xFE\xFF\x04\x18\x00\x0D\x00\x0A\x00z"s,
                                    "one\r\ntw\0o\r\nthree"s};
  const std::string alphabet = "abc\xC0\xFF\r\n\r\n";
  for (int round = 0; round < 100; ++round) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
      bytes += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    // Within range, since each random text has 3000 bytes.
    if (round % 10 == 0) bytes[1500] = '\0';
    texts.push_back(bytes);
  }
  for (const std::string& text : texts) {
    // Cut at random places, CR LF pairs and marks included.
    std::string body;
    UsersTextConverter converter([&body](std::string_view piece) { body.append(piece); });
    // An empty block leaves the position where it was. The last block may ask for more than is
    // left: substr shortens it, and the position then passes the end. For the empty text Add is
    // not called at all.
    for (size_t at = 0; at < text.size();) {
      size_t n = std::uniform_int_distribution<size_t>(0, 7)(rng) == 0
                     ? 0
                     : std::uniform_int_distribution<size_t>(1, 700)(rng);
      converter.Add(std::string_view(text).substr(at, n));
      at += n;
    }
    converter.Finish();
    EXPECT_EQ(body, UsersTextToBody(text)) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace orlen
