#include "class_list.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <platform/zhost/zhost.h>

namespace kp::zhost::detail {
namespace {

struct ClassList {
  std::mutex lock;
  std::vector<ClassRegistration*> entries;
};

// Built by the first registration, so it outlives every registration of the library.
ClassList& TheList() {
  static ClassList list;
  return list;
}

}  // namespace

HRESULT StaticClassFactory::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT StaticClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return create_(outer, iid, ppv);
}

ClassRegistration::ClassRegistration(const CLSID& clsid, IClassFactory* factory) : clsid_(clsid), factory_(factory) {
  ClassList& list = TheList();
  std::lock_guard<std::mutex> hold(list.lock);
  list.entries.push_back(this);
  Register();
}

ClassRegistration::~ClassRegistration() {
  ClassList& list = TheList();
  std::lock_guard<std::mutex> hold(list.lock);
  if (registered_) CoRevokeClassObject(cookie_);
  registered_ = false;
  list.entries.erase(std::remove(list.entries.begin(), list.entries.end(), this), list.entries.end());
}

HRESULT ClassRegistration::Register() {
  if (registered_) return S_OK;
  HRESULT hr = CoRegisterClassObject(clsid_, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  registered_ = SUCCEEDED(hr);
  return hr;
}

}  // namespace kp::zhost::detail

namespace kp::zhost {

HRESULT RegisterClasses() {
  detail::ClassList& list = detail::TheList();
  std::lock_guard<std::mutex> hold(list.lock);
  HRESULT result = S_OK;
  for (detail::ClassRegistration* e : list.entries) {
    HRESULT hr = e->Register();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace kp::zhost
