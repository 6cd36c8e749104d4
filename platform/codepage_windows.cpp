#include "platform/codepage.h"

#include "platform/utf8.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

std::string Utf8ToCodePage(std::string_view utf8, UINT code_page) {
  // Decoded here rather than by the system, so that every malformed byte
  // becomes one '?' as the code page's substitute.
  std::wstring wide;
  wide.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    if (!NextCodePoint(utf8, i, cp) || cp > 0xFFFF) {
      wide += L'?';  // no ANSI code page holds a character beyond the BMP
      continue;
    }
    wide += static_cast<wchar_t>(cp);
  }
  if (wide.empty()) return {};
  // No best fit: a character the code page lacks becomes '?', never a look-alike.
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, "?",
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), n, "?",
                      nullptr);
  return out;
}

std::string CodePageToUtf8(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
  return WideToUtf8(wide);
}

constexpr UINT kWindows1251 = 1251;

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToCodePage(utf8, CP_ACP);
}

std::string AnsiToUtf8(std::string_view ansi) {
  return CodePageToUtf8(ansi, CP_ACP);
}

std::string Utf8ToWin1251(std::string_view utf8) {
  return Utf8ToCodePage(utf8, kWindows1251);
}

std::string Win1251ToUtf8(std::string_view text) {
  return CodePageToUtf8(text, kWindows1251);
}

std::string SettingsTextToUtf8(std::string_view file_text) {
  return AnsiToUtf8(file_text);
}

std::string Utf8ToSettingsText(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

}  // namespace orlen
