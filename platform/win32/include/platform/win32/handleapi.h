#pragma once

#include <platform/win32/basetypes.h>

// Closes any kernel handle (event, mutex, thread, file, ...).  An unknown or already closed
// handle fails with ERROR_INVALID_HANDLE.
KP_WIN32_API BOOL CloseHandle(HANDLE hObject);
