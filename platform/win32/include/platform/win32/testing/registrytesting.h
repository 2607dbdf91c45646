// Test control of the registry stand-in.  For test programs only.
#pragma once

#include <platform/win32/basetypes.h>

namespace kp::testing {
// Forgets the cached hives and the once-per-process corruption reports, so that the next call
// reads the files anew (under the state root in force then).  Handles opened before then
// report ERROR_KEY_DELETED.
KP_WIN32_API void ResetRegistryCache();
}  // namespace kp::testing
