// Threads, process and thread ids, Sleep and the tick counts.
#pragma once

#include <string_view>

#include <platform/win32/basetypes.h>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

#define STILL_ACTIVE 259u
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Starts lpStartAddress(lpParameter) on a new thread.  The handle is signalled when the
// routine has returned (after the thread's mutexes were abandoned); closing it leaves the
// thread running.  The stack size is ignored (the system default applies).  CREATE_SUSPENDED
// holds the routine back until ResumeThread.  *lpThreadId is the kernel thread id.
KP_WIN32_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                 LPDWORD lpThreadId);
// Previous suspend count, or 0xFFFFFFFF with the last error.  Only threads created suspended
// can be suspended at all.
KP_WIN32_API DWORD ResumeThread(HANDLE hThread);
// STILL_ACTIVE while the thread runs, then the routine's result.
KP_WIN32_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// The kernel thread id (gettid) and process id.
KP_WIN32_API DWORD GetCurrentThreadId();
KP_WIN32_API DWORD GetCurrentProcessId();
// A pseudo handle meaning "the calling thread" to the calls here; never closed.
KP_WIN32_API HANDLE GetCurrentThread();

// Priorities are stored and reported, and are advisory only: the scheduler is not asked.
// Values other than the THREAD_PRIORITY_* levels: ERROR_INVALID_PARAMETER.
KP_WIN32_API BOOL SetThreadPriority(HANDLE hThread, int nPriority);
KP_WIN32_API int GetThreadPriority(HANDLE hThread);

// Names the thread for a debugger (its Linux name, cut as SetCurrentThreadName cuts).
KP_WIN32_API HRESULT SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);

// Sleep(0) yields; INFINITE never returns.  Both go through the sleep hook when one is set
// (testing/timehooks.h).
KP_WIN32_API void Sleep(DWORD dwMilliseconds);
// Alerts do not exist here: always returns 0 after the full time.
KP_WIN32_API DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
// Yields the processor; always TRUE.
KP_WIN32_API BOOL SwitchToThread();

// Milliseconds of a monotonic clock; GetTickCount wraps after 49.7 days.  While a clock hook
// is set (testing/timehooks.h) both read it instead: the hooked time in milliseconds.
KP_WIN32_API DWORD GetTickCount();
KP_WIN32_API ULONGLONG GetTickCount64();

namespace kp {
// Sets the calling thread's Linux name: UTF-8, cut to 15 bytes at a character boundary.
KP_WIN32_API void SetCurrentThreadName(std::u16string_view name);

// Threads that run a module's code count against that module for as long as they run, so
// that its DllCanUnloadNow answers S_FALSE and no thread outlives the module's unload.
// CreateThread counts the thread against the module of its start routine until the routine
// has returned; a thread started otherwise holds a ModuleThreadHold of the module whose code
// it runs, taken before the thread starts and dropped as its last act of that module's code.
KP_WIN32_API ULONG ModuleThreadCount(HMODULE module);

class KP_WIN32_API ModuleThreadHold {
 public:
  ModuleThreadHold() = default;
  // NULL (a module the project did not build) counts nothing.
  explicit ModuleThreadHold(HMODULE module);
  ModuleThreadHold(ModuleThreadHold&& o) noexcept : module_(o.module_) { o.module_ = nullptr; }
  ModuleThreadHold& operator=(ModuleThreadHold&& o) noexcept;
  ~ModuleThreadHold() { Drop(); }
  void Drop() noexcept;

 private:
  HMODULE module_ = nullptr;
};
}  // namespace kp
