#include "platform/upper_case.h"

#include "platform/utf8.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

void AppendUpper(std::string& out, const std::wstring& run) {
  if (run.empty()) return;
  int size = static_cast<int>(run.size());
  // Upper-casing never changes the length in UTF-16 (no expansion of ß).
  std::wstring upper(run.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING,
                        run.data(), size, upper.data(), size, nullptr, nullptr, 0);
  out +=
      n > 0 ? WideToUtf8(std::wstring_view(upper.data(), static_cast<size_t>(n))) : WideToUtf8(run);
}

}  // namespace

std::string LocaleUpperCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::wstring run;  // the valid text since the last malformed byte
  size_t i = 0;
  while (i < utf8.size()) {
    size_t at = i;
    char32_t cp = 0;
    if (!NextCodePoint(utf8, i, cp)) {
      AppendUpper(out, run);
      run.clear();
      out += utf8[at];  // a malformed byte passes unchanged
      continue;
    }
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      run += static_cast<wchar_t>(0xD800 + (cp >> 10));
      run += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      run += static_cast<wchar_t>(cp);
    }
  }
  AppendUpper(out, run);
  return out;
}

}  // namespace orlen
