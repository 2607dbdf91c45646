// Error information at the COM boundary: AtlSetErrorInfo, AtlReportError and
// ISupportErrorInfoImpl.
#pragma once

#include <platform/atl/atldef.h>
#include <platform/com/errorinfo.h>
#include <platform/win32/module.h>

// Creates an error-information object (GUID = iid, source = the class's ProgID when it has
// one, description, help context and file when both are given) and makes it the thread's
// error information.  A description that is a resource id (MAKEINTRESOURCEW) is loaded from
// hInst's string table.  Returns hRes, or DISP_E_EXCEPTION when hRes is 0, whatever
// happened on the way.
KP_ATL_API HRESULT AtlSetErrorInfo(const CLSID& clsid, LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile,
                                   const IID& iid, HRESULT hRes, HINSTANCE hInst);

inline HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
  return AtlSetErrorInfo(clsid, lpszDesc, 0, nullptr, iid, hRes, nullptr);
}
inline HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile,
                              const IID& iid = GUID_NULL, HRESULT hRes = 0) {
  return AtlSetErrorInfo(clsid, lpszDesc, dwHelpID, lpszHelpFile, iid, hRes, nullptr);
}
// The description is string nID of the calling module.
KP_ATL_LOCAL inline HRESULT AtlReportError(const CLSID& clsid, UINT nID, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
  return AtlSetErrorInfo(clsid, MAKEINTRESOURCEW(nID), 0, nullptr, iid, hRes, kp_this_module());
}

template <const IID* piid>
class ATL_NO_VTABLE ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == *piid ? S_OK : S_FALSE;
  }
};

// The Error helpers of a coclass (CComCoClass derives from this).
template <class T>
class CComCoClassErrors {
 public:
  static HRESULT WINAPI Error(LPCOLESTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
    return AtlReportError(T::GetObjectCLSID(), lpszDesc, iid, hRes);
  }
  static HRESULT WINAPI Error(LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile, const IID& iid = GUID_NULL,
                              HRESULT hRes = 0) {
    return AtlReportError(T::GetObjectCLSID(), lpszDesc, dwHelpID, lpszHelpFile, iid, hRes);
  }
  static HRESULT WINAPI Error(UINT nID, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
    return AtlReportError(T::GetObjectCLSID(), nID, iid, hRes);
  }
};
