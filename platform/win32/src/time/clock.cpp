#include <chrono>
#include <ctime>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/thread.h>
#include <platform/win32/testing/timehooks.h>
#include <platform/win32/winerror.h>

#include "time/hookslot.h"
#include "time/timecalc.h"

using namespace kp::win32;

namespace {

HookSlot<FILETIME()>& ClockHook() {
  static HookSlot<FILETIME()> slot;
  return slot;
}

HookSlot<LONGLONG()>& CounterHook() {
  static HookSlot<LONGLONG()> slot;
  return slot;
}

int64_t TicksOf(const timespec& ts) { return ts.tv_sec * kTicksPerSecond + ts.tv_nsec / 100; }

}  // namespace

namespace kp::testing {
void SetClockHook(std::function<FILETIME()> hook) { ClockHook().Set(std::move(hook)); }
void SetPerformanceCounterHook(std::function<LONGLONG()> hook) { CounterHook().Set(std::move(hook)); }
}  // namespace kp::testing

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) try {
  if (!lpSystemTimeAsFileTime) return;
  if (auto hook = ClockHook().Get()) {
    *lpSystemTimeAsFileTime = (*hook)();
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *lpSystemTimeAsFileTime = TicksToFileTime(TicksOf(ts) + kUnixEpochSeconds * kTicksPerSecond);
} KP_WIN32_CATCH_VOID()

void GetSystemTime(LPSYSTEMTIME lpSystemTime) try {
  if (!lpSystemTime) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, lpSystemTime);
} KP_WIN32_CATCH_VOID()

void GetLocalTime(LPSYSTEMTIME lpSystemTime) try {
  if (!lpSystemTime) return;
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, lpSystemTime)) *lpSystemTime = utc;
} KP_WIN32_CATCH_VOID()

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) try {
  if (!lpPerformanceCount) return kp::FailWith(ERROR_INVALID_PARAMETER);
  if (auto hook = CounterHook().Get()) {
    lpPerformanceCount->QuadPart = (*hook)();
    return TRUE;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  lpPerformanceCount->QuadPart = TicksOf(ts);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return kp::FailWith(ERROR_INVALID_PARAMETER);
  lpFrequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

// Code that measures time with the tick count follows the hooked clock as it follows the real one.
ULONGLONG GetTickCount64() {
  if (auto hook = ClockHook().Get()) {
    const FILETIME now = (*hook)();
    return ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
  }
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
