// The guard at the entry of every Win32 and C run-time call of the stand-in: no C++ exception
// leaves one.  The body is a function-try-block and the macro its handler:
//   BOOL SetThing(HANDLE h) try { ... } KP_WIN32_CATCH_RETURN(FALSE)
//   LSTATUS RegThing(HKEY k) try { ... } KP_WIN32_CATCH_STATUS()
//   int _wthing(const char16_t* p) try { ... } KP_CRT_CATCH_RETURN(-1)
// An exception becomes the call's error (ERROR_NOT_ENOUGH_MEMORY / ENOMEM for std::bad_alloc,
// ERROR_INTERNAL_ERROR / EIO for anything else, with a debugger line naming the function)
// and the call returns its failure value.  The COM stand-in has the same for HRESULTs
// (comguard.h).
#pragma once

#include <cerrno>

#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace kp {
// Inside a handler: the Win32 error the exception in flight stands for.
KP_WIN32_API DWORD Win32ErrorFromCaughtException(const char* function) noexcept;
// The same as an HRESULT: E_OUTOFMEMORY for std::bad_alloc.
KP_WIN32_API HRESULT HResultFromCaughtWin32Exception(const char* function) noexcept;
// Inside a handler: the errno value the exception in flight stands for.
KP_WIN32_API int ErrnoFromCaughtException(const char* function) noexcept;
}  // namespace kp

#define KP_WIN32_CATCH_RETURN(failure)                                     \
  catch (...) {                                                            \
    ::SetLastError(::kp::Win32ErrorFromCaughtException(__func__));         \
    return failure;                                                        \
  }
#define KP_WIN32_CATCH_VOID() \
  catch (...) {               \
    ::SetLastError(::kp::Win32ErrorFromCaughtException(__func__)); \
  }
#define KP_WIN32_CATCH_STATUS() \
  catch (...) {                 \
    return static_cast<LSTATUS>(::kp::Win32ErrorFromCaughtException(__func__)); \
  }
#define KP_WIN32_CATCH_HRESULT() \
  catch (...) {                  \
    return ::kp::HResultFromCaughtWin32Exception(__func__); \
  }
#define KP_CRT_CATCH_RETURN(failure)                         \
  catch (...) {                                              \
    errno = ::kp::ErrnoFromCaughtException(__func__);        \
    return failure;                                          \
  }
#define KP_CRT_CATCH_ERRNO() \
  catch (...) {              \
    return errno = ::kp::ErrnoFromCaughtException(__func__); \
  }
