#pragma once
#include <string>

namespace orlen {

// The machine's local wall-clock time, as its clock and time zone give it.
struct LocalTimeFields {
  int year;
  int month;  // 1..12
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

LocalTimeFields LocalTimeNow();

// A date and a time of day as the machine's regional settings write them: the
// short date format and the long time format (Windows: the user's locale;
// Linux: the process locale's LC_TIME "%x" and "%X"). A locale without
// regional formats (C, POSIX) gives the fixed forms "13.12.2026" and
// "2:05:09".
std::string RegionalShortDate(const LocalTimeFields& t);
std::string RegionalLongTime(const LocalTimeFields& t);

}  // namespace orlen
