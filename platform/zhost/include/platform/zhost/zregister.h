// Class registration of kp_zhost.  The library registers its classes in the process's class
// table when it loads and revokes them when it unloads; a host program calls
// RegisterClasses() to keep the library linked and to make sure every class is registered
// (again, when an earlier attempt failed).  Then CoCreateInstance / CoGetClassObject by
// class id work from anywhere in the process.
#pragma once

#include <platform/win32/basetypes.h>

#define KP_ZHOST_API __attribute__((visibility("default")))

namespace kp::zhost {
// S_OK when every class of the library is registered, else the first failure.
KP_ZHOST_API HRESULT RegisterClasses();
}  // namespace kp::zhost
