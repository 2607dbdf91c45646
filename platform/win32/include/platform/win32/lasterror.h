// The calling thread's last-error value.
#pragma once

#include <platform/win32/basetypes.h>

KP_WIN32_API void SetLastError(DWORD dwErrCode);
KP_WIN32_API DWORD GetLastError();

namespace kp {
// Sets the last error and returns the value a failing BOOL call returns, for one-line exits.
inline BOOL FailWith(DWORD err) {
  SetLastError(err);
  return FALSE;
}
// Maps an errno value onto the matching Win32 error (one table for the whole stand-in).
KP_WIN32_API DWORD Win32ErrorFromErrno(int err);
}  // namespace kp
