#include "service/stats/users_text.h"

#include <array>
#include <cstring>

#include "platform/codepage.h"
#include "shared/config/text.h"

namespace orlen {
namespace {

// What one input byte becomes: up to 3 bytes of UTF-8, or, with size 0, a
// byte that ends a line or the text (CR, LF, NUL).
struct Utf8Char {
  char bytes[3];
  unsigned char size;
};
using ByteTable = std::array<Utf8Char, 256>;

ByteTable MakeTable(bool code_page) {
  ByteTable t{};
  for (int b = 1; b < 256; ++b) {
    std::string utf8(1, static_cast<char>(b));
    if (code_page && b >= 0x80) utf8 = AnsiToUtf8(utf8);
    t[b].size = static_cast<unsigned char>(utf8.size());
    utf8.copy(t[b].bytes, utf8.size());
  }
  t[0].size = t['\r'].size = t['\n'].size = 0;
  return t;
}

// Built once: the file is converted on every request, so this is the hot path
// of the statistics server, and a table keeps it free of branches per byte.
const ByteTable& AnsiTable() {
  static const ByteTable table = MakeTable(true);
  return table;
}
const ByteTable& Utf8Table() {  // in UTF-8 a zero byte is only ever the character of code 0
  static const ByteTable table = MakeTable(false);
  return table;
}

// Cuts `text` into lines at CR LF, CR and LF and writes each, the last too,
// followed by CR LF; a zero byte ends the text.
std::string JoinLines(std::string_view text, const ByteTable& table) {
  // Worst cases: a byte becomes 3 bytes, or a lone LF becomes CR LF; one more
  // byte since every write is 4 bytes wide.
  std::string body(text.size() * 3 + 4, '\0');
  char* out = body.data();
  bool open_line = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const Utf8Char& c = table[static_cast<unsigned char>(text[i])];
    std::memcpy(out, &c, sizeof c);
    out += c.size;
    if (c.size != 0) {
      open_line = true;
      continue;
    }
    if (text[i] == '\0') break;
    *out++ = '\r';
    *out++ = '\n';
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    open_line = false;
  }
  if (open_line) {
    *out++ = '\r';
    *out++ = '\n';
  }
  body.resize(static_cast<size_t>(out - body.data()));
  return body;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool big_endian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    auto lo = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
    text[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return Utf16ToUtf8(text);
}

}  // namespace

std::string UsersTextToBody(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))  // malformed sequences become U+FFFD
    return JoinLines(Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3))), Utf8Table());
  if (bytes.starts_with("\xFF\xFE"))
    return JoinLines(Utf16BytesToUtf8(bytes.substr(2), false), Utf8Table());
  if (bytes.starts_with("\xFE\xFF"))
    return JoinLines(Utf16BytesToUtf8(bytes.substr(2), true), Utf8Table());
  return JoinLines(bytes, AnsiTable());
}

}  // namespace orlen
