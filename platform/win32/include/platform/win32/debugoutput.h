// Debugger output.  There is no debugger: every text goes to an in-process capture that tests
// read (testing/captures.h), and is mirrored to the file or to `stderr` that
// KPLATFORM_DEBUG_OUTPUT names.
#pragma once

#include <platform/win32/basetypes.h>

KP_WIN32_API void OutputDebugStringW(LPCWSTR lpOutputString);
// The narrow text is taken as UTF-8.
KP_WIN32_API void OutputDebugStringA(LPCSTR lpOutputString);
KP_WIN32_API BOOL IsDebuggerPresent();
