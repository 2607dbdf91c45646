// The library as an in-process server: its classes are found by class id through the
// registry, by hosts that do not link it.
#include <platform/atl/atlbase.h>
#include <platform/com/inprocserver.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/ztransfer.h>

#include "classtable.h"

namespace {

// Counts the library's live objects and locks (CComObject and LockServer report to it).
class CZHostModule : public CAtlDllModuleT<CZHostModule> {};
CZHostModule _AtlModule;

constexpr kp::com::ServerClass kClasses[] = {
    {&CLSID_ZItem, u"ZItem Class", u"Both", nullptr, nullptr, &LIBID_ZItemsLib},
    {&CLSID_ZEnum, u"ZEnum Class", u"Both", nullptr, nullptr, &LIBID_ZItemsLib},
    {&CLSID_ZEnumProperty, u"ZEnumProperty Class", u"Both", nullptr, nullptr, &LIBID_ZItemsLib},
    {&CLSID_ZEventDispatcher, u"ZEventDispatcher Class", u"Both", nullptr, nullptr, &LIBID_ZEventLib},
};
// The item library (resource 1), the transfer library that imports it, the event library.
constexpr UINT kTypeLibs[] = {1, kZTransferTypeLibResource, kZEventTypeLibResource};
constexpr kp::com::ServerRegistration kServer{kClasses, kTypeLibs};

}  // namespace

extern "C" {
KP_ZHOST_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return kp::zhost::detail::GetClassObject(rclsid, riid, ppv);
}
KP_ZHOST_API HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
KP_ZHOST_API HRESULT DllRegisterServer() {
  return kp::com::RegisterServer(kp_this_module(), kServer);
}
KP_ZHOST_API HRESULT DllUnregisterServer() {
  return kp::com::UnregisterServer(kp_this_module(), kServer);
}
}
