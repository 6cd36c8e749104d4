#include "shared/config/settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/codepage.h"
#include "platform/program_folder.h"
#include "platform/replace_file.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The file's text in UTF-8: after a UTF-8 byte-order mark as it stands,
// otherwise as the system keeps the file (the ANSI code page on Windows).
// `mark` tells whether it had one, so that a rewrite keeps it (and with it
// the meaning and the encoding of whatever follows it).
std::optional<std::string> ReadFile(const std::string& file, bool* mark = nullptr) {
  std::ifstream in(PathOf(file), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  const bool has_mark = text.starts_with(kUtf8Mark);
  if (mark) *mark = has_mark;
  return has_mark ? text.substr(kUtf8Mark.size()) : SettingsTextToUtf8(text);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// What one line of the file is.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;   // section or key name
  std::string value;  // for keys
};

Line Classify(const std::string& raw) {
  std::string s = TrimBlanks(raw);
  Line line;
  if (s.empty() || s[0] == ';') return line;
  if (s[0] == '[') {
    size_t close = s.find(']');
    line.kind = Line::kSection;
    line.name = TrimBlanks(s.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t eq = raw.find('=');
  if (eq == std::string::npos) return line;
  line.kind = Line::kKey;
  line.name = TrimBlanks(raw.substr(0, eq));
  line.value = raw.substr(eq + 1);
  return line;
}

// A value as the Windows profile-string functions give it: blanks around it
// dropped, then one pair of matching enclosing quotes, single or double, with
// whatever stands inside them kept. Files written for those functions, by
// hand or by other tools, so read here as they read there.
std::string ProfileValue(std::string_view raw) {
  std::string value = TrimBlanks(raw);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

// Cut at kMaxSettingLength UTF-16 code units, never inside a character.
std::string CutValue(const std::string& value) {
  std::u16string wide = Utf8ToUtf16(value);
  if (wide.size() <= kMaxSettingLength) return value;
  size_t n = kMaxSettingLength;
  if (wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
  return Utf16ToUtf8(std::u16string_view(wide).substr(0, n));
}

// A value is one line of the file: a line break in it would start a line of
// its own and could smuggle in another key.
std::string OneLineValue(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

}  // namespace

std::string SettingsPath() {
  return ProgramFolder() + "orlenbridge.ini";
}

std::optional<std::string> ReadIniValue(const std::string& file, std::string_view section,
                                        std::string_view key) {
  std::optional<std::string> text = ReadFile(file);
  if (!text) return std::nullopt;
  // Only the first section of that name counts, for reading as for writing.
  bool in_section = false, seen = false;
  for (const std::string& raw : SplitLines(*text)) {
    Line line = Classify(raw);
    if (line.kind == Line::kSection) {
      if (seen) break;
      in_section = seen = EqualsNoCase(line.name, section);
    } else if (line.kind == Line::kKey && in_section && EqualsNoCase(line.name, key)) {
      return CutValue(ProfileValue(line.value));
    }
  }
  return std::nullopt;
}

void WriteIniValue(const std::string& file, std::string_view section, std::string_view key,
                   std::string_view value) {
  std::vector<std::string> lines;
  bool mark = false;
  std::error_code error;  // a file that cannot even be looked at fails below
  if (std::filesystem::exists(PathOf(file), error)) {
    std::optional<std::string> text = ReadFile(file, &mark);
    if (!text) throw SettingWriteError(file);
    lines = SplitLines(*text);
  }
  const std::string entry = std::string(key) + "=" + OneLineValue(value);

  // Find the section (first of that name) and, inside it, the key.
  int section_at = -1, last_in_section = -1;
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    Line line = Classify(lines[i]);
    if (line.kind == Line::kSection) {
      if (section_at >= 0) break;  // the section ended without the key
      if (EqualsNoCase(line.name, section)) section_at = last_in_section = static_cast<int>(i);
    } else if (section_at >= 0 && line.kind != Line::kOther) {
      last_in_section = static_cast<int>(i);
      if (line.kind == Line::kKey && EqualsNoCase(line.name, key)) {
        lines[i] = entry;
        done = true;
      }
    } else if (section_at >= 0 && !TrimBlanks(lines[i]).empty()) {
      last_in_section = static_cast<int>(i);
    }
  }
  if (!done) {
    if (section_at < 0) {
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + last_in_section + 1, entry);
    }
  }

  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  out = mark ? std::string(kUtf8Mark) + out : Utf8ToSettingsText(out);

  // Never half-written; through a link its target is what gets replaced.
  if (!ReplaceFile(file, out)) throw SettingWriteError(file);
}

std::string ReadSetting(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view default_text) {
  std::optional<std::string> v = ReadIniValue(file, section, key);
  return v ? *v : std::string(default_text);
}

std::string ReadSetting(std::string_view section, std::string_view key,
                        std::string_view default_text) {
  return ReadSetting(SettingsPath(), section, key, default_text);
}

void WriteSetting(const std::string& file, std::string_view section, std::string_view key,
                  std::string_view value) {
  WriteIniValue(file, section, key, value);
}

void WriteSetting(std::string_view section, std::string_view key, std::string_view value) {
  WriteIniValue(SettingsPath(), section, key, value);
}

int32_t SettingToInt(std::string_view text, int32_t default_value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return default_value;
  uint64_t value = 0;
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return default_value;
    value = value * base + static_cast<uint64_t>(digit);
    if (value > limit) return default_value;
  }
  if (base == 16) {
    auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
  }
  return negative ? static_cast<int32_t>(0 - static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

}  // namespace orlen
