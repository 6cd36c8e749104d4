#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlen {

// "orlenbridge.ini" in the program folder: the one store of settings, shared
// by the service (which reads it at start) and the settings tool.
//
// INI text in UTF-8: "[SECTION]" lines open sections, "key=value" lines hold
// values. Section and key names match without regard to case. A value is read
// as the Windows profile-string functions read it: the text after the first
// "=", without the blanks (spaces, tabs) before and after it, then without one
// pair of matching enclosing quotes, single or double; then it is cut at 2047
// characters. Values are written as they are, "key=value". Every call opens
// the file once and closes it.

inline constexpr size_t kMaxSettingLength = 2047;

std::string SettingsPath();  // ProgramFolder() + "orlenbridge.ini"

// The value, or nothing when the key, its section or the file is absent or
// unreadable. A key present with an empty value gives the empty text.
std::optional<std::string> ReadIniValue(const std::string& file, std::string_view section,
                                        std::string_view key);

// Replaces the key's value, or appends the key (and its section) when
// missing, creating the file with mode 0600 when it does not exist. The file
// is replaced whole (ReplaceFile): a symbolic link is written through, an
// existing file keeps its owner and mode. Throws SettingWriteError on failure.
void WriteIniValue(const std::string& file, std::string_view section, std::string_view key,
                   std::string_view value);

class SettingWriteError : public std::runtime_error {
 public:
  explicit SettingWriteError(const std::string& file)
      : std::runtime_error("Unable to write to " + file) {}
};

std::string ReadSetting(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view default_text);
std::string ReadSetting(std::string_view section, std::string_view key,
                        std::string_view default_text);
void WriteSetting(const std::string& file, std::string_view section, std::string_view key,
                  std::string_view value);
void WriteSetting(std::string_view section, std::string_view key, std::string_view value);

// The integer rule of the settings: leading blanks (code 32) skipped, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X", and nothing after them. Decimal values must fit in a
// signed 32-bit integer; hexadecimal ones are judged by their bits (at most
// 32, "$FFFFFFFF" is -1). Anything else gives the default.
int32_t SettingToInt(std::string_view text, int32_t default_value);

}  // namespace orlen
