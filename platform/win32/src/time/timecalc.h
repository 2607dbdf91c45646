// Calendar arithmetic shared by the time conversions: proleptic Gregorian days counted from
// 1970-01-01, and FILETIME ticks (100 ns since 1601-01-01).
#pragma once

#include <cstdint>
#include <string>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11'644'473'600;

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a valid date (negative before it).
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
  int dayOfWeek;  // 0 = Sunday
};

constexpr CivilDate CivilFromDays(int64_t z) {
  const int64_t days = z;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int dow = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return {yoe + era * 400 + (m <= 2), m, d, dow};
}

// Field checks for a SYSTEMTIME within [minYear, maxYear]; wDayOfWeek and, unless asked,
// wMilliseconds are not looked at.
bool IsValidSystemTime(const SYSTEMTIME& st, int minYear, int maxYear, bool checkMilliseconds);

// FILETIME <-> signed ticks; the top bit of a FILETIME makes FileTimeToTicks fail.
int64_t FileTimeToTicks(const FILETIME& ft);
FILETIME TicksToFileTime(int64_t ticks);

// Ticks of a valid SYSTEMTIME (any year the ticks can hold) and back; TicksToSystemTime
// needs ticks >= 0.
int64_t SystemTimeToTicks(const SYSTEMTIME& st);
SYSTEMTIME TicksToSystemTime(int64_t ticks);

// The process's zone at a Unix time, re-reading $TZ: offset in seconds east of UTC, whether
// daylight saving time is in force, and the zone's abbreviation.
struct ZoneReading {
  int64_t offset = 0;
  bool isDst = false;
  std::string name;
};
ZoneReading ReadZoneAt(int64_t unixSeconds);
inline int64_t LocalOffsetAt(int64_t unixSeconds) { return ReadZoneAt(unixSeconds).offset; }

// Division rounding towards minus infinity, so that moments before an epoch fall into the
// right second or day.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

inline int64_t TicksToUnixSeconds(int64_t ticks) { return FloorDiv(ticks, kTicksPerSecond) - kUnixEpochSeconds; }

}  // namespace kp::win32
