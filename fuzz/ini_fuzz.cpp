// "orlenbridge.ini" as a stranger may have left it: the INI reader and writer
// on any file text, and the integer rule of the settings on any value.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <fstream>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "shared/config/settings.h"
#include "shared/text/text.h"

namespace {

using orlen::fuzz::ScratchFolder;

// Names as the programs use them, in other cases too, so the file texts of
// the corpus are hit.
constexpr const char* kSections[] = {"ZUR_DB", "ZUR", "EXCHANGE_WEB", "zur_db", "Zur"};
constexpr const char* kKeys[] = {"path", "user",       "password", "debug", "id",
                                 "port", "import_url", "LOGIN",    "Port",  "timezone_offset"};

// What the integer rule gives for the decimal and the unsigned hexadecimal
// forms, read here the plain way: the value, or nothing for "the default".
// Not known (false) for a sign before hexadecimal digits, which the unit tests
// cover case by case.
bool ExpectedInt(std::string_view text, std::optional<int32_t>& value) {
  value.reset();
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return true;
  std::string_view t = text.substr(start);
  bool sign = t[0] == '-' || t[0] == '+';
  bool negative = t[0] == '-';
  if (sign) t.remove_prefix(1);
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (t.starts_with(prefix)) {
      base = 16;
      t.remove_prefix(prefix.size());
      break;
    }
  }
  if (base == 16 && sign) return false;
  uint64_t v = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (t.empty() || error != std::errc() || end != t.data() + t.size()) return true;
  if (base == 16) {
    if (v <= 0xFFFFFFFFu) value = static_cast<int32_t>(static_cast<uint32_t>(v));
  } else if (negative) {
    if (v <= 2147483648u) value = static_cast<int32_t>(-static_cast<int64_t>(v));
  } else if (v <= 2147483647u) {
    value = static_cast<int32_t>(v);
  }
  return true;
}

void CheckInt(std::string_view text) {
  constexpr int32_t kDefault = -12345;
  int32_t got = orlen::SettingToInt(text, kDefault);
  std::optional<int32_t> want;
  if (ExpectedInt(text, want)) {
    // -12345 itself may be written in the text; then both readings agree anyway.
    FUZZ_CHECK(got == want.value_or(kDefault));
  }
}

// Written here from the rule, not taken from the reader, so that the two
// can disagree.
std::string AsProfileReads(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  s.erase(0, b);
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0])
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFolder folder("ini");
  static const std::string file = folder.File("orlenbridge.ini");

  FuzzedDataProvider in(data, size);
  const std::string section =
      kSections[in.ConsumeIntegralInRange<size_t>(0, std::size(kSections) - 1)];
  const std::string key = kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
  const std::string raw_name = in.ConsumeRandomLengthString(40);
  const std::string value = in.ConsumeRandomLengthString(3000);
  const std::string text = in.ConsumeRemainingBytesAsString();

  CheckInt(value);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  if (std::optional<std::string> v = orlen::ReadIniValue(file, section, key)) {
    FUZZ_CHECK(orlen::Utf8ToUtf16(*v).size() <= orlen::kMaxSettingLength);
    CheckInt(*v);
  }
  orlen::ReadIniValue(file, raw_name, raw_name);

  // Whatever the file held before, a written key reads back as the Windows
  // profile-string functions would read it: the value on one line, without
  // the blanks around it and one pair of enclosing quotes, cut at 2047
  // characters.
  orlen::WriteIniValue(file, section, key, value);
  std::optional<std::string> back = orlen::ReadIniValue(file, section, key);
  FUZZ_CHECK(back.has_value());
  std::string one_line = value;
  for (char& c : one_line)
    if (c == '\r' || c == '\n') c = ' ';
  one_line = AsProfileReads(one_line);
  if (orlen::Utf8ToUtf16(one_line).size() <= orlen::kMaxSettingLength)
    FUZZ_CHECK(*back == one_line);
  else
    FUZZ_CHECK(orlen::Utf8ToUtf16(*back).size() <= orlen::kMaxSettingLength);
  return 0;
}
