// Class objects and the coclass helper.
#pragma once

#include <platform/atl/atlcomobj.h>
#include <platform/atl/atlerror.h>

namespace kp::atl {
using _ATL_CREATORFUNC = HRESULT WINAPI(void* pv, REFIID riid, void** ppv);
}
using kp::atl::_ATL_CREATORFUNC;

// The class object: creates instances through the creator it was built with (the void*
// handed to its creator) and counts LockServer on the module.
class KP_ATL_LOCAL CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    // An outer object may only ask for the inner IUnknown.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!m_pfnCreateInstance) return E_UNEXPECTED;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    if (_pAtlModule) {
      if (fLock)
        _pAtlModule->Lock();
      else
        _pAtlModule->Unlock();
    }
    return S_OK;
  }
  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

#define DECLARE_CLASSFACTORY_EX(cf) \
 public:                            \
  using _ClassFactoryCreatorClass = CComCreator<CComObjectCached<cf>>;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)

template <class T, const CLSID* pclsid = &GUID_NULL>
class CComCoClass : public CComCoClassErrors<T> {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)
  using _CoClass = T;

  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
  static const char16_t* WINAPI GetObjectDescription() { return nullptr; }

  template <class Q>
  static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp) {
    return T::_CreatorClass::CreateInstance(punkOuter, KP_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return T::_CreatorClass::CreateInstance(nullptr, KP_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }
};
