#pragma once
// Text at the Windows API boundary: the program keeps UTF-8, the system's W
// functions take UTF-16. Used by the Windows files only.
#include <windows.h>

#include <string>
#include <string_view>

namespace orlen {

// Valid UTF-8 to UTF-16 and back; a malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// The system's message for an error code, without its line break, in UTF-8;
// "error N" when the system has no text for it. `module` names a library
// whose messages to search as well (WinHTTP keeps its own).
std::string SystemErrorText(DWORD code, HMODULE module = nullptr);

}  // namespace orlen
