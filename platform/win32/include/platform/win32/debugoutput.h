// Debugger output.  There is no debugger: every text goes to an in-process capture that tests
// read, and is mirrored to the file or to `stderr` that KPLATFORM_DEBUG_OUTPUT names.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/basetypes.h>

void OutputDebugStringW(LPCWSTR lpOutputString);
// The narrow text is taken as UTF-8.
void OutputDebugStringA(LPCSTR lpOutputString);
BOOL IsDebuggerPresent();

namespace kp {
// The texts written since the last clear, oldest first; only the latest 1000 are kept.
std::vector<std::u16string> DebugOutputCapture();
void ClearDebugOutputCapture();
}  // namespace kp
