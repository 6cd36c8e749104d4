#pragma once
// The one time type of both programs, a header of its own so that the
// platform, below every other floor, can read its clock into it
// (local_time.h); the arithmetic on it and the status file's number of it
// are shared/time's.
#include <compare>

namespace orlen {

// A local date and time as the machine's clock reads it and the database
// stores it: plain fields, no time zone. The default value is the zero
// date-time, 30 December 1899 00:00, which a NULL column reads as.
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

}  // namespace orlen
