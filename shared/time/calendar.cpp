/*
 * Converts date-time fields to a millisecond count and back through a day number, in plain integer
 * arithmetic with no time zone. The comparison, the current stamp and the stamp's text build on
 * that pair, and parsing checks the fields before it converts them. No state is kept between
 * calls.
 */
#include "shared/time/calendar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/local_time.h"

namespace orlen {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before, so a leap day comes last. 1970-01-01
  // gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing: day 1460 gives 1459 / 365 = 3, where 1460 / 365 would
  // already be year 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

}  // namespace

Stamp StampOf(const DateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay + t.hour * 3'600'000LL +
         t.minute * 60'000LL + t.second * 1'000LL + t.millisecond;
}

DateTime DateTimeOf(Stamp stamp) {
  int64_t days = stamp / kMsPerDay;
  int64_t rest = stamp % kMsPerDay;
  // Division truncates toward zero, so times before 1970 borrow a day: -1000 becomes day -1 with
  // 86399000 left, 23:59:59.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3'600'000);
  t.minute = static_cast<int>(rest / 60'000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

Stamp LocalStampNow() {
  return StampOf(LocalNow());
}

std::string StampText(Stamp stamp) {
  DateTime t = DateTimeOf(stamp);
  t.millisecond = 0;
  return DateTimeText(t);
}

std::optional<Stamp> StampFromText(std::string_view text) {
  DateTime t;
  int used = 0;
  const std::string s(text);
  // %n stores how much was read and is not counted among the six; with the length test it refuses
  // trailing characters.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &used) != 6 ||
      used != static_cast<int>(s.size()) || s.size() != 19)
    return std::nullopt;
  namespace chr = std::chrono;
  // sscanf accepts 2026-02-30; ok() knows the month lengths and leap years.
  const chr::year_month_day date{chr::year{t.year} / chr::month{static_cast<unsigned>(t.month)} /
                                 chr::day{static_cast<unsigned>(t.day)}};
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  t.millisecond = 0;
  return StampOf(t);
}

int64_t WholeSecondsBetween(const DateTime& a, const DateTime& b) {
  return std::llabs(StampOf(a) - StampOf(b)) / 1000;
}

DateTime TwelveMonthsBefore(DateTime t) {
  t.year -= 1;
  // The year before a leap year has no 29 February.
  if (t.month == 2 && t.day == 29) t.day = 28;
  return t;
}

std::string DateTimeText(const DateTime& t) {
  char text[40];
  if (t.millisecond != 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
  }
  return text;
}

}  // namespace orlen
