#include <cmath>

#include <platform/win32/systime.h>

#include "time/timecalc.h"

using namespace kp::win32;

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kDay0 = DaysFromCivil(1899, 12, 30);
constexpr int64_t kFirstDay = DaysFromCivil(100, 1, 1) - kDay0;     // -657434
constexpr int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kDay0;   // 2958465

}  // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime) {
  if (!lpSystemTime || !pvtime || !IsValidSystemTime(*lpSystemTime, 100, 9999, false)) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  const auto days = static_cast<double>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDay0);
  const double time = (st.wHour * 3600 + st.wMinute * 60 + st.wSecond) / double(kSecondsPerDay);
  // Before day 0 the time of day still counts away from zero.
  *pvtime = days >= 0 ? days + time : days - time;
  return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime || !std::isfinite(vtime)) return FALSE;
  const double whole = std::trunc(vtime);
  if (whole < double(kFirstDay) || whole > double(kLastDay)) return FALSE;
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(vtime - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {  // rounded up to midnight: the next calendar day
    seconds -= kSecondsPerDay;
    ++day;
  }
  if (day > kLastDay) return FALSE;
  const CivilDate c = CivilFromDays(day + kDay0);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDayOfWeek = static_cast<WORD>(c.dayOfWeek);
  st.wDay = static_cast<WORD>(c.day);
  st.wHour = static_cast<WORD>(seconds / 3600);
  st.wMinute = static_cast<WORD>(seconds / 60 % 60);
  st.wSecond = static_cast<WORD>(seconds % 60);
  *lpSystemTime = st;
  return TRUE;
}
