/*
 * Checks the calendar functions against fixed numbers and texts, and by converting there and back.
 * The cases gather where the arithmetic can slip: before 1970, leap days, midnight and dropped
 * milliseconds. Only one test reads the machine's clock.
 */
#include "shared/time/calendar.h"

#include <gtest/gtest.h>

#include "platform/local_time.h"

namespace orlen {
namespace {

// value() throws on a text that does not parse, so a mistyped literal fails the test instead of
// giving a wrong stamp.
Stamp At(const char* text) {
  return StampFromText(text).value();
}

TEST(Calendar, StampTakesTheFieldsAsTheyAre) {
  struct Case {
    DateTime t;
    Stamp ms;
  };
  // The two negative stamps need the borrowed day in DateTimeOf; 29 February 2000 covers a century
  // year that is a leap year.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2026, 12, 13, 8, 0, 0, 0}, 1797148800000},  // the export's worked record
      {{2000, 2, 29, 23, 59, 59, 999}, 951868799999},
      {{1969, 12, 31, 23, 59, 59, 0}, -1000},
      {{1899, 12, 30, 0, 0, 0, 0}, -2209161600000},  // the zero date-time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StampOf(c.t), c.ms) << DateTimeText(c.t);
    EXPECT_EQ(DateTimeOf(c.ms), c.t) << c.ms;
  }
}

TEST(Calendar, DefaultIsTheZeroDateTime) {
  EXPECT_EQ(DateTimeText(DateTime{}), "1899-12-30 00:00:00");
}

TEST(Calendar, TextsWithAndWithoutMilliseconds) {
  EXPECT_EQ(DateTimeText({2026, 12, 13, 8, 0, 5, 7}), "2026-12-13 08:00:05.007");
  EXPECT_EQ(DateTimeText({2026, 12, 13, 8, 0, 5, 0}), "2026-12-13 08:00:05");
}

TEST(Calendar, WholeSecondsAreAbsoluteAndTruncated) {
  const DateTime a{2026, 3, 1, 12, 0, 0, 0};
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 12, 0, 30, 999}), 30);
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 12, 0, 31, 0}), 31);
  // A clock set back an hour counts as an hour passed.
  EXPECT_EQ(WholeSecondsBetween(a, {2026, 3, 1, 11, 0, 0, 0}), 3600);
  // The gap is 43200.5 seconds across the month's end, and the half is dropped.
  EXPECT_EQ(WholeSecondsBetween({2026, 2, 28, 23, 59, 59, 500}, a), 43200);
}

TEST(Calendar, TwelveMonthsBefore) {
  EXPECT_EQ(TwelveMonthsBefore({2026, 12, 13, 8, 0, 0, 250}),
            (DateTime{2025, 12, 13, 8, 0, 0, 250}));
  EXPECT_EQ(TwelveMonthsBefore({2024, 2, 29, 23, 59, 59, 0}),
            (DateTime{2023, 2, 28, 23, 59, 59, 0}));
  EXPECT_EQ(TwelveMonthsBefore({2025, 3, 1, 0, 0, 0, 0}), (DateTime{2024, 3, 1, 0, 0, 0, 0}));
}

TEST(Calendar, LocalNowIsAPlausibleLocalTime) {
  // Read once, so that both checks see the same moment.
  const DateTime now = LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_EQ(DateTimeOf(StampOf(now)), now);
}

TEST(Stamps, TextAndTime) {
  struct Case {
    DateTime fields;
    const char* text;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, "1970-01-01 00:00:00"},
      {{2026, 12, 13, 8, 0, 5, 999}, "2026-12-13 08:00:05"},
      {{2024, 2, 29, 23, 59, 59, 0}, "2024-02-29 23:59:59"},
      {{1899, 12, 30, 0, 0, 0, 0}, "1899-12-30 00:00:00"},
  };
  for (const Case& c : cases) {
    const Stamp stamp = StampOf(c.fields);
    EXPECT_EQ(StampText(stamp), c.text);
    // The text has lost the milliseconds, so 08:00:05.999 comes back 999 smaller.
    EXPECT_EQ(StampFromText(c.text), stamp - c.fields.millisecond) << c.text;
    const DateTime back = DateTimeOf(stamp);
    EXPECT_EQ(StampOf(back), stamp) << c.text;
    EXPECT_EQ(back.millisecond, c.fields.millisecond) << c.text;
  }
  EXPECT_EQ(At("2026-12-14 00:00:00") - At("2026-12-13 23:59:59"), 1000);
  // In turn: empty, no time, no such day, hour 24, a T for the blank, a trailing blank (20
  // characters, 19 read), and a letter in the year.
  for (const char* bad : {"", "2026-12-13", "2026-02-30 08:00:00", "2026-12-13 24:00:00",
                          "2026-12-13T08:00:00", "2026-12-13 08:00:00 ", "x026-12-13 08:00:00"})
    EXPECT_EQ(StampFromText(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace orlen
