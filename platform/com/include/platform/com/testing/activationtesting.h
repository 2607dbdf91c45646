// What tests read of activation.  For test programs only.
#pragma once

#include <cstddef>

namespace kp::testing {
// How many in-process server libraries activation holds loaded.
size_t LoadedServerCount();
}  // namespace kp::testing
