#pragma once
#include <compare>
#include <cstdint>
#include <string>

namespace orlen::db {

// A local date and time as the database stores it and the workers' clocks read
// it: plain fields, no time zone. The default value is the zero date-time,
// 30 December 1899 00:00, which a NULL column reads as.
struct DateTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  auto operator<=>(const DateTime&) const = default;
};

// Milliseconds from 1970-01-01 00:00:00.000 to the given fields, taken as they
// are (no time zone applied); negative before 1970.
int64_t MillisecondsSince1970(const DateTime& t);

// The inverse of MillisecondsSince1970.
DateTime FromMillisecondsSince1970(int64_t milliseconds);

// Whole seconds between two times: the absolute difference in milliseconds
// divided by 1000, fraction dropped. A clock set back counts as time passed.
int64_t WholeSecondsBetween(const DateTime& a, const DateTime& b);

// The same date and time one year earlier; 29 February becomes 28 February.
// A worker starts with its last session that long ago, so that the first one
// is due at once.
DateTime TwelveMonthsBefore(DateTime t);

// "YYYY-MM-DD HH:MM:SS", with ".mmm" when the milliseconds are not 0.
std::string ToString(const DateTime& t);

// The machine's local wall-clock time now, milliseconds included.
DateTime LocalNow();

}  // namespace orlen::db
