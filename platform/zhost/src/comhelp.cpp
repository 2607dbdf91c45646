#include "comhelp.h"

#include <platform/com/errorinfo.h>

namespace kp::zhost {

HRESULT ReportError(const char16_t* source, REFIID iid, HRESULT hr, std::u16string_view text) {
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(::CreateErrorInfo(&create))) return hr;
  try {
    std::u16string desc(text);
    std::u16string src(source);
    create->SetGUID(iid);
    create->SetSource(src.data());
    create->SetDescription(desc.data());
  } catch (const std::bad_alloc&) {
    return hr;
  }
  CComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) ::SetErrorInfo(0, info);
  return hr;
}

HRESULT IndexOf(const VARIANT& src, size_t limit, size_t* index) {
  const VARIANT& v = Deref(src);
  VARTYPE vt = v.vt & static_cast<VARTYPE>(~VT_BYREF);
  const bool byRef = (v.vt & VT_BYREF) != 0;
  if (byRef && !v.byref) return E_INVALIDARG;
  LONGLONG n = 0;
  ULONGLONG u = 0;
  bool isUnsigned = false;
  switch (vt) {
    case VT_I1: n = byRef ? *v.pcVal : v.cVal; break;
    case VT_I2: n = byRef ? *v.piVal : v.iVal; break;
    case VT_I4: n = byRef ? *v.plVal : v.lVal; break;
    case VT_INT: n = byRef ? *v.pintVal : v.intVal; break;
    case VT_I8: n = byRef ? *v.pllVal : v.llVal; break;
    case VT_UI1: n = byRef ? *v.pbVal : v.bVal; break;
    case VT_UI2: n = byRef ? *v.puiVal : v.uiVal; break;
    case VT_UI4: n = byRef ? *v.pulVal : v.ulVal; break;
    case VT_UINT: n = byRef ? *v.puintVal : v.uintVal; break;
    case VT_UI8:
      u = byRef ? *v.pullVal : v.ullVal;
      isUnsigned = true;
      break;
    default: return E_INVALIDARG;
  }
  if (isUnsigned) {
    if (u >= limit) return DISP_E_BADINDEX;
    *index = static_cast<size_t>(u);
    return S_OK;
  }
  if (n < 0 || static_cast<ULONGLONG>(n) >= limit) return DISP_E_BADINDEX;
  *index = static_cast<size_t>(n);
  return S_OK;
}

}  // namespace kp::zhost
