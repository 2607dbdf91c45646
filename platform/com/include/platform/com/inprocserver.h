// What an in-process server's DllRegisterServer writes under HKEY_CLASSES_ROOT and its
// DllUnregisterServer removes again, for a library that lists its classes in a table:
//   CLSID\{clsid}                          = description
//   CLSID\{clsid}\InprocServer32           = the module's full path, ThreadingModel = ...
//   CLSID\{clsid}\ProgID                   = progId                  (when it has one)
//   CLSID\{clsid}\VersionIndependentProgID = versionIndependentProgId (when it has one)
//   CLSID\{clsid}\TypeLib                  = {libid}                 (when it has one)
//   <progId>                               = description, <progId>\CLSID = {clsid}
//   <versionIndependentProgId>             = description, ...\CLSID = {clsid}, ...\CurVer = progId
// and the module's embedded type libraries (RegisterTypeLib of "<module path>\<n>").
//
// Registering again writes the same values.  Unregistering removes the values registration
// writes where they still hold what it wrote, then the keys it writes that are left empty
// (never CLSID, TypeLib or Interface themselves); a class whose InprocServer32 names another
// module, a ProgID naming another class and a type library registered from elsewhere belong
// to someone else and stay as they are.
#pragma once

#include <span>

#include <platform/com/unknwn.h>
#include <platform/win32/module.h>

namespace kp::com {

struct ServerClass {
  const CLSID* clsid;
  const char16_t* description;
  const char16_t* threadingModel;            // "Apartment", "Free", "Both"
  const char16_t* progId;                    // NULL when there is none
  const char16_t* versionIndependentProgId;  // NULL when there is none
  const GUID* typeLib;                       // NULL when there is none
};

struct ServerRegistration {
  std::span<const ServerClass> classes;
  std::span<const UINT> typeLibs;  // the module's TYPELIB resources to register
};

// S_OK, or the first failure (HRESULT_FROM_WIN32 of a registry error, or the type library's
// error) after unregistering, so that a failed registration leaves none of it behind.
KP_COM_API HRESULT RegisterServer(HMODULE module, const ServerRegistration& server);
// S_OK also when nothing was registered; otherwise the first failure, after trying the rest.
KP_COM_API HRESULT UnregisterServer(HMODULE module, const ServerRegistration& server);

}  // namespace kp::com
