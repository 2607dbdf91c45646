// Class objects of the WPD classes, registered in the class table when the library loads.
#include <mutex>

#include <platform/com/objbase.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class Factory final : public ComObject<IClassFactory> {
 public:
  explicit Factory(IUnknown* (*create)()) : create_(create) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* obj = create_();
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  IUnknown* (*create_)();
};

void RegisterOnce() {
  const struct {
    const CLSID& clsid;
    IUnknown* (*create)();
  } classes[] = {
      {CLSID_PortableDeviceManager, CreateManagerObject},
      {CLSID_PortableDevice, CreateDeviceObject},
      {CLSID_PortableDeviceFTM, CreateDeviceObject},  // every object here is free-threaded
      {CLSID_PortableDeviceValues, CreateValuesObject},
      {CLSID_PortableDeviceKeyCollection, CreateKeysObject},
      {CLSID_PortableDevicePropVariantCollection, CreatePropVariantsObject},
      {CLSID_PortableDeviceValuesCollection, CreateValuesCollectionObject},
  };
  for (const auto& c : classes) {
    Ref<Factory> f(new (std::nothrow) Factory(c.create));
    DWORD cookie = 0;
    // The table keeps its own reference for the life of the process.
    if (f) CoRegisterClassObject(c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

[[maybe_unused]] const bool registeredAtLoad = (RegisterClasses(), true);

}  // namespace

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, RegisterOnce);
}

}  // namespace kp::wpd
