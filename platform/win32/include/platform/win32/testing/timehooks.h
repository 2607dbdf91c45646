// Test hooks of the clock, the performance counter and Sleep, process-wide, so that failure
// paths that wait half a second are tested without waiting.  For test programs only.
#pragma once

#include <functional>

#include <platform/win32/basetypes.h>

namespace kp::testing {
// What GetSystemTime(AsFileTime) and GetLocalTime read; an empty function restores the clock.
KP_WIN32_API void SetClockHook(std::function<FILETIME()> hook);
// What QueryPerformanceCounter reads; an empty function restores the counter.
KP_WIN32_API void SetPerformanceCounterHook(std::function<LONGLONG()> hook);
// Replaces what Sleep does; an empty function restores the real sleep.  The hook is called on
// the sleeping thread, without any lock held.
KP_WIN32_API void SetSleepHook(std::function<void(DWORD)> hook);
}  // namespace kp::testing
