#pragma once
#include <string>
#include <string_view>

namespace orlen {

// Removes every character whose code is 32 or below from both ends.
std::string Trim(std::string_view text);

// Trim, then every CR and LF becomes a blank: the form of one journal or dump
// line.
std::string OneLine(std::string_view text);

// UTF-8 <-> UTF-16. Malformed UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// ASCII-only case-insensitive equality (section and key names).
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace orlen
