// Debugger output.  There is no debugger: every text goes to an in-process capture that tests
// read (testing/captures.h), and is mirrored to the file or to `stderr` that
// KPLATFORM_DEBUG_OUTPUT names.
#pragma once

#include <platform/win32/basetypes.h>

void OutputDebugStringW(LPCWSTR lpOutputString);
// The narrow text is taken as UTF-8.
void OutputDebugStringA(LPCSTR lpOutputString);
BOOL IsDebuggerPresent();
