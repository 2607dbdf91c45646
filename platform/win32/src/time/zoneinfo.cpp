#include <algorithm>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "time/timecalc.h"

using namespace kp::win32;

namespace {

constexpr int64_t kDay = 86'400;

void CopyName(const std::string& name, WCHAR (&out)[32]) {
  const std::u16string wide = kp::Utf8ToUtf16Lossy(name);
  const size_t n = std::min<size_t>(wide.size(), 31);
  std::copy_n(wide.begin(), n, out);
  out[n] = 0;
}

// A moment on a local clock as a day-in-month rule ("the n-th weekday", 5 = the last).
SYSTEMTIME RuleFromLocalClock(int64_t unixLocalSeconds) {
  SYSTEMTIME st = TicksToSystemTime((unixLocalSeconds + kUnixEpochSeconds) * kTicksPerSecond);
  const bool last = st.wDay + 7 > DaysInMonth(st.wYear, st.wMonth);
  st.wDay = static_cast<WORD>(last ? 5 : (st.wDay - 1) / 7 + 1);
  st.wYear = 0;
  st.wMilliseconds = 0;
  return st;
}

// The first second in (from, to] whose daylight flag differs from that at `from`.
int64_t FindChange(int64_t from, int64_t to) {
  const bool before = ReadZoneAt(from).isDst;
  while (to - from > 1) {
    const int64_t mid = from + (to - from) / 2;
    (ReadZoneAt(mid).isDst == before ? from : to) = mid;
  }
  return to;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) try {
  if (!lpTimeZoneInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const int64_t now = TicksToUnixSeconds(FileTimeToTicks(ft));
  const ZoneReading present = ReadZoneAt(now);

  // Walk the present year a day at a time for the two changes of the daylight flag.
  const CivilDate today = CivilFromDays(FloorDiv(now + present.offset, kDay));
  const int64_t yearStart = DaysFromCivil(today.year, 1, 1) * kDay - present.offset;
  const int64_t yearEnd = DaysFromCivil(today.year + 1, 1, 1) * kDay - present.offset;
  ZoneReading standard, daylight;
  bool haveStandard = false, haveDaylight = false;
  int64_t toDaylight = 0, toStandard = 0;
  ZoneReading prev = ReadZoneAt(yearStart);
  for (int64_t t = yearStart; t < yearEnd; t += kDay) {
    const int64_t next = std::min(t + kDay, yearEnd);
    const ZoneReading r = ReadZoneAt(next);
    (prev.isDst ? daylight : standard) = prev;
    (prev.isDst ? haveDaylight : haveStandard) = true;
    if (r.isDst != prev.isDst) (r.isDst ? toDaylight : toStandard) = FindChange(t, next);
    prev = r;
  }

  TIME_ZONE_INFORMATION tz{};
  if (!haveStandard) standard = present;  // daylight all year: the present offset is the base
  tz.Bias = static_cast<LONG>(-standard.offset / 60);
  CopyName(standard.name, tz.StandardName);
  CopyName(haveDaylight ? daylight.name : standard.name, tz.DaylightName);
  DWORD id = TIME_ZONE_ID_UNKNOWN;
  if (haveStandard && haveDaylight && toDaylight && toStandard) {
    tz.DaylightBias = static_cast<LONG>(-(daylight.offset - standard.offset) / 60);
    tz.DaylightDate = RuleFromLocalClock(toDaylight + standard.offset);
    tz.StandardDate = RuleFromLocalClock(toStandard + daylight.offset);
    id = present.isDst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
  }
  *lpTimeZoneInformation = tz;
  return id;
} KP_WIN32_CATCH_RETURN(TIME_ZONE_ID_INVALID)
