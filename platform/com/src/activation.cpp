// CoGetClassObject and the creation calls over it.
#include <platform/com/comguard.h>
#include <platform/com/comobject.h>
#include <platform/com/objidl.h>

#include "class_table.h"
#include "inproc_servers.h"

namespace {
constexpr DWORD kInprocContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* /*pServerInfo*/, REFIID riid,
                         LPVOID* ppv) try {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (kp::com::Ref<IUnknown> registered(kp::com::detail::FindRegisteredClassObject(rclsid, dwClsContext)); registered)
    return registered->QueryInterface(riid, ppv);
  if ((dwClsContext & kInprocContexts) == 0) return REGDB_E_CLASSNOTREG;
  return kp::com::detail::GetInprocServerClassObject(rclsid, riid, ppv);
} KP_COM_CATCH_RETURN()

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  kp::com::Ref<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsCtx, COSERVERINFO* /*pServerInfo*/,
                           DWORD dwCount, MULTI_QI* pResults) try {
  if (dwCount == 0 || pResults == nullptr) return E_INVALIDARG;
  for (DWORD i = 0; i < dwCount; ++i) {
    if (pResults[i].pIID == nullptr) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  kp::com::Ref<IUnknown> object;
  HRESULT hr = CoCreateInstance(rclsid, pUnkOuter, dwClsCtx, IID_IUnknown, object.put_void());
  if (FAILED(hr)) {
    for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
    return hr;
  }
  DWORD found = 0;
  for (DWORD i = 0; i < dwCount; ++i) {
    pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
    if (SUCCEEDED(pResults[i].hr)) ++found;
  }
  if (found == dwCount) return S_OK;
  return found == 0 ? E_NOINTERFACE : CO_S_NOTALLINTERFACES;
} KP_COM_CATCH_RETURN()

HRESULT OleRun(LPUNKNOWN pUnknown) try {
  if (pUnknown == nullptr) return E_INVALIDARG;
  kp::com::Ref<IRunnableObject> runnable;
  if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, runnable.put_void())) || !runnable) return S_OK;
  return runnable->Run(nullptr);
} KP_COM_CATCH_RETURN()
