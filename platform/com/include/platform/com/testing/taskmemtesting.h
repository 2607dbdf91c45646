// What leak checks of tests read of task memory.  For test programs only.
#pragma once

#include <platform/com/guid.h>
#include <platform/win32/basetypes.h>

namespace kp::testing {
struct TaskMemCounts {
  uint64_t allocations;  // blocks handed out since the process started
  uint64_t frees;        // blocks given back
};
KP_COM_API TaskMemCounts TaskMemTotals();
// Blocks handed out and not yet freed.
KP_COM_API uint64_t TaskMemOutstanding();
}  // namespace kp::testing
