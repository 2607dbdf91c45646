// Test control of the log.  For test programs only.
#pragma once

#include <kutilitylib/klogging.h>

namespace kp::testing {
// Stands for a new process: drops the log's configuration and event source, so that the next
// line reads the registry again.  Only while no other thread logs.
void ResetLogging() noexcept;
}  // namespace kp::testing
