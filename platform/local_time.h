#pragma once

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

}  // namespace orlen
