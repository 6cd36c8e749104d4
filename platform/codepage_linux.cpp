/*
 * Converts between UTF-8 and Windows-1251 with a built-in table, so the result does not depend on
 * the locale. Text goes through code points one at a time, and both pairs of names share the same
 * two loops. Settings text is copied unchanged.
 */
#include "platform/codepage.h"

#include <cstdint>

#include "platform/utf8.h"

namespace orlen {
namespace {

// Windows-1251, bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Three ranges: ASCII as it is, the top 64 bytes by offset (0xFF gives U+044F), the rest from the
// table.
char32_t ByteToCodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

// The reverse of ByteToCodePoint; -1 means that no byte stands for the character.
int CodePointToByte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return 0xC0 + static_cast<int>(cp - 0x0410);
  for (int i = 0; i < 64; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    // The loop relies on NextCodePoint moving `i` forward on failure too; otherwise a malformed
    // byte would never be passed.
    if (!NextCodePoint(s, i, cp)) {
      out += '?';
      continue;
    }
    int byte = CodePointToByte(cp);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  // The cast matters where char is signed: a negative value would not select the right range.
  for (char c : s) AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToWin1251(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

std::string Win1251ToUtf8(std::string_view text) {
  return AnsiToUtf8(text);
}

std::string SettingsTextToUtf8(std::string_view file_text) {
  return std::string(file_text);
}

std::string Utf8ToSettingsText(std::string_view utf8) {
  return std::string(utf8);
}

}  // namespace orlen
