#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orlen {
namespace {

// The numbers of a text in their order: "13.12.2026" gives 13, 12, 2026.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  bool in_number = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (!in_number) numbers.push_back(0);
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
    in_number = c >= '0' && c <= '9';
  }
  return numbers;
}

// Whatever the region's order of day, month and year, and its separators:
// the date has those three, the time the hour (or on a 12-hour clock), minute
// and second in order.
// (The exact fixed forms of a locale without regional formats are the
// journal's tests'.)
TEST(RegionalFormats, DateAndTimeHoldTheirFields) {
  const DateTime cases[] = {
      {2026, 12, 13, 2, 5, 9, 0}, {2026, 1, 2, 23, 59, 59, 999}, {2024, 2, 29, 0, 0, 0, 0}};
  for (const DateTime& t : cases) {
    std::vector<int> date = Numbers(RegionalShortDate(t));
    std::sort(date.begin(), date.end());
    std::vector<int> expected = {t.day, t.month, t.year};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(date, expected) << RegionalShortDate(t);
    std::vector<int> time = Numbers(RegionalLongTime(t));
    if (!time.empty() && time[0] == (t.hour + 11) % 12 + 1) time[0] = t.hour;  // AM / PM
    EXPECT_EQ(time, (std::vector<int>{t.hour, t.minute, t.second})) << RegionalLongTime(t);
  }
}

TEST(LocalTime, NowIsAPlausibleTime) {
  const DateTime t = LocalNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60);
  EXPECT_TRUE(t.second >= 0 && t.second < 61 && t.millisecond >= 0 && t.millisecond < 1000);
}

}  // namespace
}  // namespace orlen
