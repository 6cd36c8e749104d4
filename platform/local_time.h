#pragma once
#include <string>

#include "platform/date_time.h"

namespace orlen {

// The machine's local wall-clock time now, as its clock and time zone give
// it, milliseconds included.
DateTime LocalNow();

// A date and a time of day as the machine's regional settings write them: the
// short date format and the long time format (Windows: the user's locale;
// Linux: the process locale's LC_TIME "%x" and "%X"). A locale without
// regional formats (C, POSIX) gives the fixed forms "13.12.2026" and
// "2:05:09".
std::string RegionalShortDate(const DateTime& t);
std::string RegionalLongTime(const DateTime& t);

}  // namespace orlen
