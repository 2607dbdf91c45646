#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/winerror.h>

#include "time/timecalc.h"

namespace kp::win32 {

bool IsValidSystemTime(const SYSTEMTIME& st, int minYear, int maxYear, bool checkMilliseconds) {
  return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 &&
         st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 &&
         st.wMinute < 60 && st.wSecond < 60 && (!checkMilliseconds || st.wMilliseconds < 1000);
}

int64_t FileTimeToTicks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME TicksToFileTime(int64_t ticks) {
  const auto u = static_cast<uint64_t>(ticks);
  return {static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

int64_t SystemTimeToTicks(const SYSTEMTIME& st) {
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(1601, 1, 1);
  const int64_t seconds = st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  return days * kTicksPerDay + seconds * kTicksPerSecond + st.wMilliseconds * 10'000;
}

SYSTEMTIME TicksToSystemTime(int64_t ticks) {
  const int64_t days = ticks / kTicksPerDay;
  const int64_t rest = ticks % kTicksPerDay;
  const CivilDate c = CivilFromDays(days + DaysFromCivil(1601, 1, 1));
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDayOfWeek = static_cast<WORD>(c.dayOfWeek);
  st.wDay = static_cast<WORD>(c.day);
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  st.wMilliseconds = static_cast<WORD>(rest / 10'000 % 1000);
  return st;
}

}  // namespace kp::win32

using namespace kp::win32;

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !IsValidSystemTime(*lpSystemTime, 1601, 30827, true))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  *lpFileTime = TicksToFileTime(SystemTimeToTicks(*lpSystemTime));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return kp::FailWith(ERROR_INVALID_PARAMETER);
  const int64_t ticks = FileTimeToTicks(*lpFileTime);
  if (ticks < 0) return kp::FailWith(ERROR_INVALID_PARAMETER);
  *lpSystemTime = TicksToSystemTime(ticks);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  const auto a = static_cast<uint64_t>(FileTimeToTicks(*lpFileTime1));
  const auto b = static_cast<uint64_t>(FileTimeToTicks(*lpFileTime2));
  return a < b ? -1 : (a > b ? 1 : 0);
}

namespace {

// Moves a FILETIME by the present offset of the process's zone (sign +1: to local time).
BOOL ShiftByPresentOffset(const FILETIME* in, LPFILETIME out, int sign) {
  if (!in || !out) return kp::FailWith(ERROR_INVALID_PARAMETER);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t offset = LocalOffsetAt(TicksToUnixSeconds(FileTimeToTicks(now)));
  int64_t ticks = FileTimeToTicks(*in);
  if (ticks < 0 || __builtin_add_overflow(ticks, sign * offset * kTicksPerSecond, &ticks) || ticks < 0)
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  *out = TicksToFileTime(ticks);
  return TRUE;
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) try {
  return ShiftByPresentOffset(lpFileTime, lpLocalFileTime, +1);
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) try {
  return ShiftByPresentOffset(lpLocalFileTime, lpFileTime, -1);
} KP_WIN32_CATCH_RETURN(FALSE)
