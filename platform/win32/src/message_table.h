// The system message table: English texts of the Win32 errors and HRESULTs, each ending in
// CR LF.  A FACILITY_WIN32 HRESULT finds the text of its Win32 error.
#pragma once

#include <platform/win32/basetypes.h>

namespace kp::win32 {
// NULL for an id the table does not know.
const char16_t* FindSystemMessage(DWORD id);
}  // namespace kp::win32
