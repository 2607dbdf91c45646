#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/winerror.h>

#include "environment/envlock.h"
#include "time/timecalc.h"

namespace kp::win32 {

namespace {

// While TZ is unset, tzset() reads the zone file's state again (a system call) each time, and
// every local time conversion asks for the zone.  A changed TZ is taken up at once, a changed
// zone file within a second.  Caller holds EnvironmentMutex.
void RefreshZone() {
  static bool s_read = false, s_hadTz = false;
  static std::chrono::steady_clock::time_point s_at;
  const bool hasTz = getenv("TZ") != nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (hasTz || s_hadTz || !s_read || now - s_at >= std::chrono::seconds(1)) {
    tzset();
    s_read = true;
    s_at = now;
  }
  s_hadTz = hasTz;
}

}  // namespace

ZoneReading ReadZoneAt(int64_t unixSeconds) {
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  RefreshZone();
  const time_t t = static_cast<time_t>(unixSeconds);
  tm parts{};
  ZoneReading r;
  if (!localtime_r(&t, &parts)) return r;  // beyond the C library's range: taken as UTC
  r.offset = parts.tm_gmtoff;
  r.isDst = parts.tm_isdst > 0;
  if (parts.tm_zone) r.name = parts.tm_zone;
  return r;
}

}  // namespace kp::win32

using namespace kp::win32;

namespace {

constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;

// When a transition rule takes effect in the given year, as ticks of the local clock it is
// written in; false when the rule does not apply to that year.
bool TransitionTicks(const SYSTEMTIME& rule, int64_t year, int64_t* ticks) {
  int day = rule.wDay;
  if (rule.wYear == 0) {
    // Day-in-month form: the wDay-th (5 = last) wDayOfWeek of wMonth.
    const int firstDow = CivilFromDays(DaysFromCivil(year, rule.wMonth, 1)).dayOfWeek;
    day = 1 + (rule.wDayOfWeek - firstDow + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
  } else if (rule.wYear != year) {
    return false;
  }
  SYSTEMTIME at{};
  at.wYear = static_cast<WORD>(year);
  at.wMonth = rule.wMonth;
  at.wDay = static_cast<WORD>(day);
  at.wHour = rule.wHour;
  at.wMinute = rule.wMinute;
  at.wSecond = rule.wSecond;
  *ticks = SystemTimeToTicks(at);
  return true;
}

bool IsValidRule(const SYSTEMTIME& r) {
  if (r.wMonth == 0) return true;  // no daylight saving time
  if (r.wMonth > 12 || r.wHour > 23 || r.wMinute > 59 || r.wSecond > 59) return false;
  if (r.wYear != 0) return r.wDay >= 1 && r.wDay <= DaysInMonth(r.wYear, r.wMonth);
  return r.wDayOfWeek <= 6 && r.wDay >= 1 && r.wDay <= 5;
}

bool HasDaylightRule(const TIME_ZONE_INFORMATION& tz) {
  return tz.DaylightDate.wMonth != 0 && tz.StandardDate.wMonth != 0;
}

bool IsDaylightAt(const TIME_ZONE_INFORMATION& tz, int64_t utcTicks) {
  if (!HasDaylightRule(tz)) return false;
  const int64_t year = CivilFromDays(FloorDiv(utcTicks - tz.Bias * kTicksPerMinute, kTicksPerDay) +
                                     DaysFromCivil(1601, 1, 1))
                           .year;
  int64_t start = 0, end = 0;
  if (!TransitionTicks(tz.DaylightDate, year, &start) || !TransitionTicks(tz.StandardDate, year, &end))
    return false;
  start += (tz.Bias + tz.StandardBias) * kTicksPerMinute;
  end += (tz.Bias + tz.DaylightBias) * kTicksPerMinute;
  return start < end ? (utcTicks >= start && utcTicks < end) : (utcTicks >= start || utcTicks < end);
}

// Offset east of UTC in ticks at a UTC moment, for the given zone or the process's zone.
int64_t OffsetTicksAt(const TIME_ZONE_INFORMATION* tz, int64_t utcTicks) {
  if (!tz) return LocalOffsetAt(TicksToUnixSeconds(utcTicks)) * kTicksPerSecond;
  const LONG bias = tz->Bias + (IsDaylightAt(*tz, utcTicks) ? tz->DaylightBias : tz->StandardBias);
  return -static_cast<int64_t>(bias) * kTicksPerMinute;
}

// The UTC moment of a local reading: the offset that maps back onto it; for a reading that
// falls into a skipped hour, the later candidate (the clock moved forward past it).
int64_t LocalToUtcTicks(const TIME_ZONE_INFORMATION* tz, int64_t local) {
  const int64_t o1 = OffsetTicksAt(tz, local);
  const int64_t t1 = local - o1;
  const int64_t o2 = OffsetTicksAt(tz, t1);
  if (o2 == o1) return t1;
  const int64_t t2 = local - o2;
  if (OffsetTicksAt(tz, t2) == o2) return t2;
  return t1 > t2 ? t1 : t2;
}

bool CheckArguments(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* in, const SYSTEMTIME* out) {
  if (!in || !out || !IsValidSystemTime(*in, 1601, 30827, true)) return false;
  return !tz || (IsValidRule(tz->StandardDate) && IsValidRule(tz->DaylightDate));
}

BOOL StoreTicks(int64_t ticks, LPSYSTEMTIME out) {
  if (ticks < 0) return kp::FailWith(ERROR_INVALID_PARAMETER);
  *out = TicksToSystemTime(ticks);
  return TRUE;
}

}  // namespace

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) try {
  if (!CheckArguments(lpTimeZoneInformation, lpUniversalTime, lpLocalTime))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  const int64_t utc = SystemTimeToTicks(*lpUniversalTime);
  return StoreTicks(utc + OffsetTicksAt(lpTimeZoneInformation, utc), lpLocalTime);
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime) try {
  if (!CheckArguments(lpTimeZoneInformation, lpLocalTime, lpUniversalTime))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  return StoreTicks(LocalToUtcTicks(lpTimeZoneInformation, SystemTimeToTicks(*lpLocalTime)), lpUniversalTime);
} KP_WIN32_CATCH_RETURN(FALSE)
