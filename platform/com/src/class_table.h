// The in-process table of class objects that CoRegisterClassObject fills.
#pragma once

#include <platform/com/objbase.h>

namespace kp::com::detail {
// The first live registration for the class whose context overlaps dwClsContext, AddRef'd;
// NULL when there is none.
IUnknown* FindRegisteredClassObject(REFCLSID clsid, DWORD dwClsContext);
}  // namespace kp::com::detail
