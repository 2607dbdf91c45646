// System helpers of the library.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

struct SECURITY_DESCRIPTOR;

class CKSystem {
 public:
  // The system's message text of a Win32 error number or HRESULT without its trailing white
  // space, or "Unable to format error message from error number %d".
  static CStringW FormatErrorMessage(DWORD number);
  // Every %NAME% replaced by the variable's value; undefined names stay as written.  At most
  // 32,767 characters: a longer expansion is cut there.
  static CStringW ExpandEnvironment(const CStringW& strText);

  // In place: "Global\" and the name with letters and digits kept (a to z upper-cased) and
  // every other character "_", cut to its last 253 characters.
  static void MakeKernelObjectName(CStringW& strName);
  // Attributes for a named kernel object: everyone may wait on it and change its state; only
  // the system, the administrators and its creator have full control.  When the descriptor
  // cannot be built, sa.lpSecurityDescriptor stays NULL (default security).
  static void GetSecurityAttributes(SECURITY_ATTRIBUTES& sa, SECURITY_DESCRIPTOR& sd);
};
