// Class objects of the WPD classes, registered in the class table when the library loads,
// and the library as an in-process server found through the registry.
#include <mutex>
#include <vector>

#include <platform/com/inprocserver.h>
#include <platform/com/objbase.h>
#include <platform/wpd/wpdapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class Factory final : public com::Object<IClassFactory> {
 public:
  explicit Factory(IUnknown* (*create)()) : create_(create) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* obj = create_();
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  IUnknown* (*create_)();
};

struct ClassEntry {
  const CLSID& clsid;
  IUnknown* (*create)();
  const char16_t* description;
};
const ClassEntry kClasses[] = {
    {CLSID_PortableDeviceManager, CreateManagerObject, u"PortableDeviceManager Class"},
    {CLSID_PortableDevice, CreateDeviceObject, u"PortableDevice Class"},
    {CLSID_PortableDeviceFTM, CreateDeviceObject, u"PortableDeviceFTM Class"},  // every object here is free-threaded
    {CLSID_PortableDeviceValues, CreateValuesObject, u"PortableDeviceValues Class"},
    {CLSID_PortableDeviceKeyCollection, CreateKeysObject, u"PortableDeviceKeyCollection Class"},
    {CLSID_PortableDevicePropVariantCollection, CreatePropVariantsObject, u"PortableDevicePropVariantCollection Class"},
    {CLSID_PortableDeviceValuesCollection, CreateValuesCollectionObject, u"PortableDeviceValuesCollection Class"},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// The class objects, one per entry, for the life of the process.
Ref<Factory>* TheFactories() {
  static Ref<Factory>* factories = new Ref<Factory>[kClassCount];
  return factories;
}

void RegisterOnce() {
  Ref<Factory>* factories = TheFactories();
  for (size_t i = 0; i < kClassCount; ++i) {
    factories[i] = Ref<Factory>(new (std::nothrow) Factory(kClasses[i].create));
    DWORD cookie = 0;
    if (factories[i])
      CoRegisterClassObject(kClasses[i].clsid, factories[i].get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

kp::com::ServerRegistration Server() {
  static const std::vector<kp::com::ServerClass> classes = [] {
    std::vector<kp::com::ServerClass> out;
    for (const ClassEntry& c : kClasses) out.push_back({&c.clsid, c.description, u"Both", nullptr, nullptr, nullptr});
    return out;
  }();
  return {classes, {}};
}

[[maybe_unused]] const bool registeredAtLoad = (RegisterClasses(), true);

}  // namespace

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, RegisterOnce);
}

}  // namespace kp::wpd

// The devices' sessions and event threads are the process's: the library stays loaded (it is
// linked with -z nodelete, so even FreeLibrary leaves it mapped).
extern "C" {
KP_WPD_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  kp::wpd::RegisterClasses();
  for (size_t i = 0; i < kp::wpd::kClassCount; ++i) {
    if (kp::wpd::kClasses[i].clsid != rclsid) continue;
    const auto& factory = kp::wpd::TheFactories()[i];
    return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}
KP_WPD_API HRESULT DllCanUnloadNow() { return S_FALSE; }
KP_WPD_API HRESULT DllRegisterServer() {
  return kp::com::RegisterServer(kp_this_module(), kp::wpd::Server());
}
KP_WPD_API HRESULT DllUnregisterServer() {
  return kp::com::UnregisterServer(kp_this_module(), kp::wpd::Server());
}
}
