/*
 * Checks the date-time conversions against fixed values on both sides of 1970, the rounding of
 * differences, the leap-day rule and a round trip of the current time.
 */
#include "service/db/datetime.h"

#include <gtest/gtest.h>

namespace orlen::db {
namespace {

TEST(DateTime, MillisecondsSince1970TakesTheFieldsAsTheyAre) {
  struct Case {
    DateTime t;
    int64_t ms;
  };
  // Each pair is checked in both directions. The negative counts cover the step that rounds days
  // down.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2026, 12, 13, 8, 0, 0, 0}, 1797148800000},  // the export's worked record
      {{2000, 2, 29, 23, 59, 59, 999}, 951868799999},
      {{1969, 12, 31, 23, 59, 59, 0}, -1000},
      {{1899, 12, 30, 0, 0, 0, 0}, -2209161600000},  // the zero date-time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MillisecondsSince1970(c.t), c.ms) << ToString(c.t);
    EXPECT_EQ(FromMillisecondsSince1970(c.ms), c.t) << c.ms;
  }
}

TEST(DateTime, DefaultIsTheZeroDateTime) {
  EXPECT_EQ(ToString(DateTime{}), "1899-12-30 00:00:00");
}

TEST(DateTime, WholeSecondsAreAbsoluteAndTruncated) {
  const DateTime a{2026, 3, 1, 12, 0, 0, 0};
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 12, 0, 30, 999}), 30);
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 12, 0, 31, 0}), 31);
  // A clock set back an hour counts as an hour passed.
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 11, 0, 0, 0}), 3600);
  // The gap crosses midnight and the end of February: 43200.5 seconds, of which the half is
  // dropped.
  EXPECT_EQ(WholeSecondsBetween({2026, 2, 28, 23, 59, 59, 500}, a), 43200);
}

TEST(DateTime, TwelveMonthsBefore) {
  EXPECT_EQ(TwelveMonthsBefore({2026, 12, 13, 8, 0, 0, 250}),
            (DateTime{2025, 12, 13, 8, 0, 0, 250}));
  EXPECT_EQ(TwelveMonthsBefore({2024, 2, 29, 23, 59, 59, 0}),
            (DateTime{2023, 2, 28, 23, 59, 59, 0}));
  // Only the year changes, although 366 days would be needed to reach the same date across other
  // leap-day positions; no fixed day count is subtracted.
  EXPECT_EQ(TwelveMonthsBefore({2025, 3, 1, 0, 0, 0, 0}), (DateTime{2024, 3, 1, 0, 0, 0, 0}));
}

TEST(DateTime, LocalNowIsAPlausibleLocalTime) {
  const DateTime now = LocalNow();
  EXPECT_GE(now.year, 2024);
  // Holds only if the clock's fields form a real date and the milliseconds survive both
  // conversions.
  EXPECT_EQ(FromMillisecondsSince1970(MillisecondsSince1970(now)), now);
}

}  // namespace
}  // namespace orlen::db
