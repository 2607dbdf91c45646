// Class registration of kp_zhost.  The library registers its classes in the process's class
// table when it loads and revokes them when it unloads; a host program calls
// RegisterClasses() to keep the library linked and to make sure every class is registered
// (again, when an earlier attempt failed).  Then CoCreateInstance / CoGetClassObject by
// class id work from anywhere in the process.
//
// As an in-process server the library exports DllGetClassObject, DllCanUnloadNow (S_OK once no
// object of it is alive and no server lock is held), DllRegisterServer and DllUnregisterServer:
// these write and remove HKCR\CLSID\{clsid} of ZItem, ZEnum, ZEnumProperty and
// ZEventDispatcher (InprocServer32 naming the library, ThreadingModel "Both", TypeLib) and the
// item, transfer and event type libraries, so hosts that do not link it create them by class id.
#pragma once

#include <platform/win32/basetypes.h>
#include <platform/zhost/zhostapi.h>

namespace kp::zhost {
// S_OK when every class of the library is registered, else the first failure.
KP_ZHOST_API HRESULT RegisterClasses();
}  // namespace kp::zhost
