// A library the module tests load and unload at run time.
#include <platform/win32/module.h>

extern "C" int kp_test_plugin_answer() { return 42; }
extern "C" HMODULE kp_test_plugin_module() { return kp_this_module(); }
