#pragma once
// The arithmetic on the one time type (platform/date_time.h), once for both
// programs: its number since 1970, the time between two of them, its texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace orlen {

// A local wall-clock time as milliseconds since 1970-01-01 00:00:00.000 of
// the same clock, no time zone applied (negative before 1970): the status
// file holds times so, and two of them subtract to the time between.
using Stamp = int64_t;

// The fields taken as they are, and back.
Stamp StampOf(const DateTime& t);
DateTime DateTimeOf(Stamp stamp);

// The machine's local wall-clock time now.
Stamp LocalStampNow();

// "2026-12-13 08:00:05": the milliseconds are dropped.
std::string StampText(Stamp stamp);
// The stamp of such a text; nothing when it is no such text or no valid
// date and time.
std::optional<Stamp> StampFromText(std::string_view text);

// Whole seconds between two times: the absolute difference in milliseconds
// divided by 1000, fraction dropped. A clock set back counts as time passed.
int64_t WholeSecondsBetween(const DateTime& a, const DateTime& b);

// The same date and time one year earlier; 29 February becomes 28 February.
// A worker starts with its last session that long ago, so that the first one
// is due at once.
DateTime TwelveMonthsBefore(DateTime t);

// "YYYY-MM-DD HH:MM:SS", with ".mmm" when the milliseconds are not 0.
std::string DateTimeText(const DateTime& t);

}  // namespace orlen
