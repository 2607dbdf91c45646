// The document class in the COM class table, from the moment the library loads until it
// unloads, and the library as an in-process server found through the registry.
#include <mutex>

#include <platform/com/comguard.h>
#include <platform/com/inprocserver.h>

#include "dom_object.h"
#include "dom_objects.h"

namespace kp::msxml {
namespace {

// A static object: the class table's references do not own it.
class DocumentFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override try {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return NewDocument(iid, out);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override try {
    liveObjects.fetch_add(lock ? 1 : -1, std::memory_order_acq_rel);
    return S_OK;
  } KP_COM_CATCH_RETURN()
};

DocumentFactory factory;  // static: DllGetClassObject hands it out too

struct Registration {
  std::mutex lock;
  bool registered = false;
  DWORD cookie = 0;

  ~Registration() {
    std::lock_guard<std::mutex> guard(lock);
    if (registered) CoRevokeClassObject(cookie);
    registered = false;
  }
};

Registration& TheRegistration() {
  static Registration registration;
  return registration;
}

[[maybe_unused]] const HRESULT kRegisteredAtLoad = RegisterClasses();

}  // namespace

HRESULT RegisterClasses() {
  Registration& r = TheRegistration();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.registered) return S_OK;
  HRESULT hr = CoRegisterClassObject(CLSID_DOMDocument30, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &r.cookie);
  r.registered = SUCCEEDED(hr);
  return hr;
}

}  // namespace kp::msxml

namespace {

constexpr kp::com::ServerClass kClasses[] = {
    {&CLSID_DOMDocument30, u"XML DOM Document 3.0", u"Both", u"Msxml2.DOMDocument.3.0", nullptr, nullptr},
};
constexpr kp::com::ServerRegistration kServer{kClasses, {}};

}  // namespace

extern "C" {
KP_MSXML_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_DOMDocument30) return CLASS_E_CLASSNOTAVAILABLE;
  return kp::msxml::factory.QueryInterface(riid, ppv);
}
KP_MSXML_API HRESULT DllCanUnloadNow() {
  return kp::msxml::liveObjects.load(std::memory_order_acquire) == 0 ? S_OK : S_FALSE;
}
KP_MSXML_API HRESULT DllRegisterServer() {
  return kp::com::RegisterServer(kp_this_module(), kServer);
}
KP_MSXML_API HRESULT DllUnregisterServer() {
  return kp::com::UnregisterServer(kp_this_module(), kServer);
}
}
