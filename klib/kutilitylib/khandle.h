// Closing kernel handles the one way the library does it.
#pragma once

#include <platform/win32/basetypes.h>

class CKHandle {
 public:
  // Neither NULL nor INVALID_HANDLE_VALUE.
  static bool IsOpen(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  // CloseHandle for an open handle; the variable is NULL afterwards either way.
  static void Close(HANDLE& handle);
};
