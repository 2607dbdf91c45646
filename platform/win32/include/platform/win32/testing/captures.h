// What tests read of the debugger output and the event log, and a failing event log.  For
// test programs only.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/basetypes.h>

namespace kp::testing {

// The debugger output written since the last clear, oldest first; only the latest 1000 texts
// are kept.
KP_WIN32_API std::vector<std::u16string> DebugOutputCapture();
KP_WIN32_API void ClearDebugOutputCapture();

struct EventRecord {
  std::u16string log;
  std::u16string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};

// The event records reported since the last clear, oldest first; only the latest 1000 are kept.
KP_WIN32_API std::vector<EventRecord> EventLogCapture();
KP_WIN32_API void ClearEventLogCapture();

// Makes every RegisterEventSourceW and ReportEventW fail with `error` until called with 0.
KP_WIN32_API void SetEventLogFailure(DWORD error);

}  // namespace kp::testing
