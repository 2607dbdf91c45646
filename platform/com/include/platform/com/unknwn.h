// IUnknown and IClassFactory, and the method-declaration macros of COM headers.
#pragma once

#include <platform/com/guid.h>
#include <platform/win32/winerror.h>

#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0
#define THIS_
#define THIS void
#define DECLSPEC_NOVTABLE
#define DECLSPEC_UUID(x)
#define MIDL_INTERFACE(x) struct
#define interface struct

// Interfaces are abstract classes without data or destructors, as on the platform; objects
// are destroyed only through Release.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(KP_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;
};
KP_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
KP_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");
using LPCLASSFACTORY = IClassFactory*;

// Writes an interface pointer of the right type into a void** out-parameter.
#define IID_PPV_ARGS(pp) KP_UUIDOF(decltype(**(pp))), reinterpret_cast<void**>(pp)
