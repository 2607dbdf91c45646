// What tests read of activation.  For test programs only.
#pragma once

#include <cstddef>

#include <platform/com/guid.h>

namespace kp::testing {
// How many in-process server libraries activation holds loaded.
KP_COM_API size_t LoadedServerCount();
}  // namespace kp::testing
