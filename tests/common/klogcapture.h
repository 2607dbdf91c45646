// What the log wrote: WARNING and ERROR lines go to the event log by default, so tests read
// the texts of the captured events (without the product header) next to the debugger output.
#pragma once

#include <platform/win32/debugoutput.h>
#include <platform/win32/eventlog.h>
#include <platform/win32/testing/captures.h>

#include <string>
#include <vector>

// The logged texts of the events since the last clear, oldest first.
inline std::vector<std::u16string> LoggedTexts() {
  std::vector<std::u16string> texts;
  for (const kp::testing::EventRecord& record : kp::testing::EventLogCapture()) {
    if (record.strings.empty()) continue;
    const std::u16string& s = record.strings[0];
    const size_t at = s.find(u"\n\n");
    texts.push_back(at == std::u16string::npos ? s : s.substr(at + 2));
  }
  return texts;
}

inline void ClearLogCaptures() {
  kp::testing::ClearDebugOutputCapture();
  kp::testing::ClearEventLogCapture();
}
