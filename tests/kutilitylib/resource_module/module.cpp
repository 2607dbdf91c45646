// A library whose resource 201 is filed under the numeric raw-data type only.
#include <platform/win32/module.h>

extern "C" HMODULE kutilitylib_test_module() { return kp_this_module(); }
