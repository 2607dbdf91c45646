// System helpers of the library.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

class CKSystem {
 public:
  // The system's message text of a Win32 error number or HRESULT without its trailing white
  // space, or "Unable to format error message from error number %d".
  static CStringW FormatErrorMessage(DWORD number);
};
