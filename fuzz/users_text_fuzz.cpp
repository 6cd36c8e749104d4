// The users.txt decoder on any file: its fast conversion against the plain
// reading of the same rules, and the file in blocks against the whole.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "service/stats/users_text.h"
#include "shared/text/text.h"

namespace {

std::string Utf16Bytes(std::string_view bytes, bool big_endian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto first = static_cast<unsigned char>(bytes[i]);
    auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return orlen::Utf16ToUtf8(units);
}

// The text as UTF-8, up to its first character of code 0, every line followed
// by CR LF.
std::string PlainBody(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF"))
    text = orlen::Utf16ToUtf8(orlen::Utf8ToUtf16(bytes.substr(3)));
  else if (bytes.starts_with("\xFF\xFE"))
    text = Utf16Bytes(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF"))
    text = Utf16Bytes(bytes.substr(2), true);
  else
    text = orlen::AnsiToUtf8(bytes);
  text = text.substr(0, text.find('\0'));

  std::string body;
  bool open_line = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      body += "\r\n";
      open_line = false;
    } else {
      body += text[i];
      open_line = true;
    }
  }
  if (open_line) body += "\r\n";
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string body = orlen::UsersTextToBody(bytes);
  FUZZ_CHECK(body == PlainBody(bytes));
  // Blocks whose sizes the input's own bytes choose.
  std::string pieces;
  orlen::UsersTextConverter converter([&pieces](std::string_view piece) { pieces.append(piece); });
  for (size_t at = 0, i = 0; at < size; ++i) {
    const size_t n = 1 + static_cast<unsigned char>(bytes[i % size]) % 64;
    converter.Add(bytes.substr(at, n));
    at += n;
  }
  converter.Finish();
  FUZZ_CHECK(pieces == body);
  return 0;
}
