/*
 * Takes the local time from Windows and lets Windows write dates and times for the user's locale,
 * then turns the UTF-16 text into UTF-8.
 */
#include "platform/local_time.h"

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

SYSTEMTIME SystemTimeOf(const DateTime& t) {
  // SYSTEMTIME holds full years and counts months from 1, as DateTime does, so nothing is shifted.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  st.wMilliseconds = static_cast<WORD>(t.millisecond);
  return st;
}

}  // namespace

DateTime LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return DateTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds};
}

std::string RegionalShortDate(const DateTime& t) {
  const SYSTEMTIME st = SystemTimeOf(t);
  wchar_t buf[128];
  int n =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 128, nullptr);
  // The count includes the closing null: "13.12.2026" gives n = 11, ten characters kept. Zero
  // means failure.
  return n > 0 ? WideToUtf8(std::wstring_view(buf, static_cast<size_t>(n - 1))) : std::string();
}

std::string RegionalLongTime(const DateTime& t) {
  const SYSTEMTIME st = SystemTimeOf(t);
  wchar_t buf[128];
  // Flags of 0 keep the seconds.
  int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, buf, 128);
  return n > 0 ? WideToUtf8(std::wstring_view(buf, static_cast<size_t>(n - 1))) : std::string();
}

}  // namespace orlen
