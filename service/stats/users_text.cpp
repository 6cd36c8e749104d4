#include "service/stats/users_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "shared/text/text.h"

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

// Number of leading bytes of `p` (at most 16) that are plain ASCII: no high
// bit, no NUL, CR or LF. These are copied as they are.
size_t PlainAsciiPrefix(const char* p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, v)));
  return mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(mask));
#else
  size_t n = 0;
  while (n < 16 && static_cast<unsigned char>(p[n]) < 0x80 && p[n] != '\0' && p[n] != '\r' &&
         p[n] != '\n')
    ++n;
  return n;
#endif
}

}  // namespace

// Cuts the text into lines at CR LF, CR and LF and writes each, the last too,
// followed by CR LF; a zero byte ends the text. Works through a small buffer
// that goes out whole, so that nothing is cleared or copied twice.
class UsersTextConverter::LineJoiner {
 public:
  LineJoiner(const ByteTable& table, const Sink& out) : table_(table), out_(out) {}

  void Add(std::string_view text) {
    constexpr size_t kBlock = 2048;
    // A byte gives at most 3 bytes, a CR or LF 2; each write is 4 (or 16) bytes wide.
    char buf[kBlock * 3 + 32];
    size_t i = ended_ ? text.size() : 0;
    while (i < text.size()) {
      char* out = buf;
      size_t block_end = std::min(text.size(), i + kBlock);
      for (; i < block_end; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        const Utf8Char& c = table_[b];
        if (b >= 0x80) {
          std::memcpy(out, &c, sizeof c);
          out += c.size;
          open_line_ = true;
          after_cr_ = false;
        } else if (c.size != 0) {
          // Plain ASCII, usually a run of it.
          size_t plain = i + 16 <= block_end ? PlainAsciiPrefix(text.data() + i) : 1;
          std::memcpy(out, text.data() + i, plain == 1 ? 1 : 16);
          out += plain;
          i += plain - 1;
          open_line_ = true;
          after_cr_ = false;
        } else if (b == '\0') {
          block_end = i = text.size();
          ended_ = true;
        } else if (b == '\n' && after_cr_) {
          after_cr_ = false;  // the LF of a CR LF
        } else {
          *out++ = '\r';
          *out++ = '\n';
          after_cr_ = b == '\r';
          open_line_ = false;
        }
      }
      if (out != buf) out_(std::string_view(buf, static_cast<size_t>(out - buf)));
    }
  }

  void Finish() {
    if (open_line_) out_("\r\n");
  }

 private:
  const ByteTable& table_;
  const Sink& out_;
  bool open_line_ = false;
  bool after_cr_ = false;  // the last byte was a CR: an LF now ends no line
  bool ended_ = false;     // a zero byte came
};

namespace {

std::string Utf16BytesToUtf8(std::string_view bytes, bool big_endian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    auto lo = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
    text[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return Utf16ToUtf8(text);
}

void JoinLines(std::string_view text, const ByteTable& table, const UsersTextConverter::Sink& out) {
  UsersTextConverter::LineJoiner joiner(table, out);
  joiner.Add(text);
  joiner.Finish();
}

// The body of a whole text, in pieces.
void ConvertWhole(std::string_view bytes, const UsersTextConverter::Sink& out) {
  if (bytes.starts_with("\xEF\xBB\xBF"))  // malformed sequences become U+FFFD
    return JoinLines(Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3))), Utf8Table(), out);
  if (bytes.starts_with("\xFF\xFE"))
    return JoinLines(Utf16BytesToUtf8(bytes.substr(2), false), Utf8Table(), out);
  if (bytes.starts_with("\xFE\xFF"))
    return JoinLines(Utf16BytesToUtf8(bytes.substr(2), true), Utf8Table(), out);
  JoinLines(bytes, AnsiTable(), out);
}

}  // namespace

UsersTextConverter::UsersTextConverter(Sink out) : out_(std::move(out)) {}
UsersTextConverter::~UsersTextConverter() = default;

void UsersTextConverter::Add(std::string_view block) {
  if (ansi_) {
    ansi_->Add(block);
    return;
  }
  // The first bytes say whether a byte-order mark leads the text.
  gathered_.append(block);
  if (gathered_.size() < 3 || gathered_.starts_with("\xEF\xBB\xBF") ||
      gathered_.starts_with("\xFF\xFE") || gathered_.starts_with("\xFE\xFF"))
    return;
  ansi_ = std::make_unique<LineJoiner>(AnsiTable(), out_);
  ansi_->Add(gathered_);
  gathered_ = std::string();
}

void UsersTextConverter::Finish() {
  if (ansi_)
    ansi_->Finish();
  else
    ConvertWhole(gathered_, out_);
}

std::string UsersTextToBody(std::string_view bytes) {
  std::string body;
  body.reserve(bytes.size() + bytes.size() / 2 + 16);
  ConvertWhole(bytes, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

}  // namespace orlen
