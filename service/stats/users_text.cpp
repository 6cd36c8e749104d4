#include "service/stats/users_text.h"

#include <array>

#include "platform/codepage.h"
#include "shared/config/text.h"

namespace orlen {
namespace {

// UTF-8 of every code-page byte, computed once: the file is converted on
// every request, so this is on the hot path.
const std::array<std::string, 256>& AnsiTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) t[b] = AnsiToUtf8(std::string(1, static_cast<char>(b)));
    return t;
  }();
  return table;
}

std::string AnsiBytesToUtf8(std::string_view bytes) {
  const auto& table = AnsiTable();
  std::string out;
  out.reserve(bytes.size() * 2);
  size_t run = 0;  // start of the pending run of ASCII bytes
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    out.append(bytes.data() + run, i - run);
    out += table[b];
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
  return out;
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

std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))  // malformed sequences become U+FFFD
    return Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));
  if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToUtf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToUtf8(bytes.substr(2), true);
  return AnsiBytesToUtf8(bytes);
}

}  // namespace

std::string UsersTextToBody(std::string_view bytes) {
  std::string text = DecodeText(bytes);
  // In UTF-8 a zero byte is only ever the character of code 0.
  std::string_view rest(text.data(),
                        text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  std::string body;
  body.reserve(rest.size() + rest.size() / 16 + 2);
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    body.append(rest.substr(0, end));
    body += "\r\n";
    if (end == std::string_view::npos) break;
    size_t next = end + (rest.substr(end).starts_with("\r\n") ? 2 : 1);
    rest.remove_prefix(next);
  }
  return body;
}

}  // namespace orlen
