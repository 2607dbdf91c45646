// The document class in the COM class table, from the moment the library loads until it
// unloads.
#include <mutex>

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
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return NewDocument(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

DocumentFactory factory;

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
