/*
 * Reads the system clock into a DateTime, and writes a DateTime's date or time in the process
 * locale's LC_TIME format, or with snprintf in a fixed form when that locale has none.
 */
#include <sys/time.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/local_time.h"

namespace orlen {
namespace {

// C and POSIX carry no regional formats; their "%x" has a two-digit year.
bool LocaleHasRegionalFormats() {
  // A null locale only asks for the name in force; a process that never calls setlocale gets "C".
  const char* name = std::setlocale(LC_TIME, nullptr);
  if (name == nullptr) return false;
  std::string_view n(name);
  return !(n == "C" || n == "POSIX" || n.starts_with("C."));
}

std::string Strftime(const char* format, const DateTime& t) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 13 December 2026 becomes 126, 11, 13.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  char buf[128];
  // strftime gives 0 when the text does not fit, which makes the result empty.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

}  // namespace

DateTime LocalNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return DateTime{local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000)};
}

std::string RegionalShortDate(const DateTime& t) {
  if (LocaleHasRegionalFormats()) return Strftime("%x", t);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.day, t.month, t.year);
  return std::string(buf, static_cast<size_t>(n));
}

std::string RegionalLongTime(const DateTime& t) {
  if (LocaleHasRegionalFormats()) return Strftime("%X", t);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%d:%02d:%02d", t.hour, t.minute, t.second);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace orlen
