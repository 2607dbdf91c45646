// What leak checks of tests read of task memory.  For test programs only.
#pragma once

#include <platform/win32/basetypes.h>

namespace kp::testing {
struct TaskMemCounts {
  uint64_t allocations;  // blocks handed out since the process started
  uint64_t frees;        // blocks given back
};
TaskMemCounts TaskMemTotals();
// Blocks handed out and not yet freed.
uint64_t TaskMemOutstanding();
}  // namespace kp::testing
