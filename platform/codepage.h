#pragma once
#include <string>
#include <string_view>

namespace orlen {

// The single-byte code page in which the stored password, the login-only
// request bodies, "last_import.json" and users.txt without a byte-order mark
// are written. Windows uses the machine's ANSI code page; Linux has none, so
// there it is fixed to Windows-1251, the code page of the installations we
// serve.

// UTF-8 text to code-page bytes. A character the code page cannot hold, and a
// malformed UTF-8 byte, becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8);

// Code-page bytes to UTF-8 text. In Windows-1251 the one unassigned byte
// (0x98) maps to U+0098, as Windows maps it, so that every byte survives a
// round trip.
std::string AnsiToUtf8(std::string_view ansi);

// The same conversions with Windows-1251 whatever the machine's code page:
// the character set of the database connection ("WIN1251"), in which the
// database keeps its text on every site.
std::string Utf8ToWin1251(std::string_view utf8);
std::string Win1251ToUtf8(std::string_view text);

// The text of orlenbridge.ini (without a byte-order mark) as the system keeps
// it, to UTF-8 and back: on Windows in the ANSI code page, as the
// profile-string functions read and write it and as the files of existing
// installations are; on Linux in UTF-8, unchanged.
std::string SettingsTextToUtf8(std::string_view file_text);
std::string Utf8ToSettingsText(std::string_view utf8);

}  // namespace orlen
