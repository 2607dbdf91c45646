// Compiled into every project library and program (kp_module in KProject.cmake): records the
// module from load to unload and gives it its own hidden kp_this_module().
#include <platform/win32/module.h>
#include <platform/win32/moduleregistration.h>

namespace {
const char kAnchor = 0;
const kp::ModuleRegistration kRegistration(&kAnchor);
}  // namespace

HMODULE kp_this_module() { return kp::ModuleFromAddress(&kAnchor); }
