#include "classtable.h"

#include <mutex>
#include <vector>

#include <platform/zhost/zregister.h>

namespace kp::zhost {
namespace detail {
namespace {

struct Table {
  std::mutex lock;
  std::vector<ClassRegistration*> entries;
};
Table& TheTable() {
  static Table t;
  return t;
}

}  // namespace

ClassRegistration::ClassRegistration(const CLSID& clsid, _ATL_CREATORFUNC* create) : clsid_(clsid), create_(create) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> hold(t.lock);
  t.entries.push_back(this);
  Register();
}

ClassRegistration::~ClassRegistration() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> hold(t.lock);
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
  cookie_ = 0;
  factory_.Release();
  std::erase(t.entries, this);
}

// Called with the table's lock held.
IUnknown* ClassRegistration::Factory() {
  if (!factory_)
    CComCreator<CComObjectNoLock<CComClassFactory>>::CreateInstance(reinterpret_cast<void*>(create_), IID_IUnknown,
                                                                    reinterpret_cast<void**>(&factory_));
  return factory_;
}

// Called with the table's lock held.
HRESULT ClassRegistration::Register() {
  if (cookie_ != 0) return S_OK;
  IUnknown* factory = Factory();
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = CoRegisterClassObject(clsid_, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  if (FAILED(hr)) cookie_ = 0;
  return hr;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> hold(t.lock);
  for (ClassRegistration* e : t.entries) {
    if (e->clsid() != clsid) continue;
    IUnknown* factory = e->Factory();
    return factory ? factory->QueryInterface(iid, ppv) : E_OUTOFMEMORY;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace detail

HRESULT RegisterClasses() {
  detail::Table& t = detail::TheTable();
  std::lock_guard<std::mutex> hold(t.lock);
  HRESULT result = S_OK;
  for (detail::ClassRegistration* e : t.entries) {
    HRESULT hr = e->Register();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace kp::zhost
