#pragma once
// The database layer's names for the time of shared/time.
#include "platform/local_time.h"
#include "shared/time/calendar.h"

namespace orlen::db {

using orlen::DateTime;                                          // merge: alias
using orlen::LocalNow;                                          // merge: alias
using orlen::TwelveMonthsBefore;                                // merge: alias
using orlen::WholeSecondsBetween;                               // merge: alias
inline constexpr auto& MillisecondsSince1970 = StampOf;         // merge: alias
inline constexpr auto& FromMillisecondsSince1970 = DateTimeOf;  // merge: alias
inline constexpr auto& ToString = DateTimeText;                 // merge: alias

}  // namespace orlen::db
