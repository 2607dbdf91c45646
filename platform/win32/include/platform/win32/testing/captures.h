// What tests read of the debugger output and the event log, and a failing event log.  For
// test programs only.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/basetypes.h>

namespace kp::testing {

// The debugger output written since the last clear, oldest first; only the latest 1000 texts
// are kept.
std::vector<std::u16string> DebugOutputCapture();
void ClearDebugOutputCapture();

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
std::vector<EventRecord> EventLogCapture();
void ClearEventLogCapture();

// Makes every RegisterEventSourceW and ReportEventW fail with `error` until called with 0.
void SetEventLogFailure(DWORD error);

}  // namespace kp::testing
