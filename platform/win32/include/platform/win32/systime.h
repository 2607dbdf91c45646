// Wall clock, FILETIME/SYSTEMTIME conversions, time zones, OLE Automation dates and the
// performance counter.
#pragma once

#include <platform/win32/basetypes.h>

// OLE Automation date: days since 1899-12-30 00:00, the time of day as the fraction.  Before
// that day the integer part counts days back and the fraction's magnitude is still the time
// of day (-1.25 is 1899-12-29 06:00).
using DATE = double;

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes, UTC = local + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // change to standard time, in local daylight time
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // change to daylight time, in local standard time
  LONG DaylightBias;
};
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

// The wall clock (UTC), or the clock hook when one is set (testing/timehooks.h).
KP_WIN32_API void GetSystemTime(LPSYSTEMTIME lpSystemTime);
KP_WIN32_API void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// The wall clock in the process's time zone ($TZ, daylight saving time included).
KP_WIN32_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Fields out of range (year 1601..30827, real day of month, ...) fail with
// ERROR_INVALID_PARAMETER; wDayOfWeek is ignored.
KP_WIN32_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Fills wDayOfWeek; a FILETIME with the top bit set fails with ERROR_INVALID_PARAMETER.
KP_WIN32_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// Shift by the zone's offset of the present moment (not of the converted moment), as
// documented for these two.
KP_WIN32_API BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
KP_WIN32_API BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
// -1, 0 or 1.
KP_WIN32_API LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// A NULL zone is the process's zone with the offset in force at the given moment.  A zone
// given explicitly applies its rules (day-in-month form when the dates' wYear is 0, else the
// exact dates of that year only; no DST when DaylightDate.wMonth is 0).  Milliseconds pass
// through.  A local time that occurs twice maps onto one of its two moments; one that the
// clock skips maps past the gap.
KP_WIN32_API BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                                  const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
KP_WIN32_API BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                                  const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime);

// The process's zone: bias and names from the C library, transition dates of the current
// year in day-in-month form.  TIME_ZONE_ID_UNKNOWN for a zone without daylight saving time.
KP_WIN32_API DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

// OLE Automation dates, 100-01-01 to 9999-12-31.  SystemTimeToVariantTime ignores
// wMilliseconds; VariantTimeToSystemTime rounds to the nearest second (wMilliseconds 0) and
// fills wDayOfWeek.  Both return FALSE for impossible or out-of-range dates.
KP_WIN32_API INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime);
KP_WIN32_API INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime);

// A monotonic counter in 100 ns units (frequency 10,000,000), or the counter hook when set
// (testing/timehooks.h).
KP_WIN32_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
KP_WIN32_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
