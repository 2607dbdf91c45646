#include <cstring>

#include <platform/com/comguard.h>
#include <platform/com/oleauto.h>

#include "variantlegal.h"

using kp::com::detail::IsLegalVariantType;

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) try {
  if (!pvarg) return E_INVALIDARG;
  if (!IsLegalVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  if ((pvarg->vt & VT_ARRAY) && !(pvarg->vt & VT_BYREF)) {
    if (HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr)) return hr;
  } else if (pvarg->vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
    // IDispatch derives from IUnknown alone, so both pointers share one representation.
    if (pvarg->punkVal) pvarg->punkVal->Release();
  }
  VariantInit(pvarg);
  return S_OK;
} KP_COM_CATCH_RETURN()

namespace {

// Deep copy of a non-reference value into `dest`, which is treated as empty.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
  *dest = *src;
  if (src->vt & VT_ARRAY) {
    dest->parray = nullptr;
    HRESULT hr = SafeArrayCopy(src->parray, &dest->parray);
    if (FAILED(hr)) VariantInit(dest);
    return hr;
  }
  if (src->vt == VT_BSTR && src->bstrVal) {
    dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!dest->bstrVal) {
      VariantInit(dest);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}

// Builds in `out` (uninitialised) the value a VT_BYREF variant points at.
HRESULT Dereference(VARIANT* out, const VARIANT* src) {
  VariantInit(out);
  if (!src->byref) return E_INVALIDARG;
  const VARTYPE vt = src->vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if (inner->vt & VT_BYREF || !IsLegalVariantType(inner->vt)) return E_INVALIDARG;
    return CopyValue(out, inner);
  }
  VARIANT shallow;
  VariantInit(&shallow);
  shallow.vt = vt;
  if (vt & VT_ARRAY) {
    shallow.parray = *src->pparray;
  } else {
    switch (vt) {
      case VT_I1: case VT_UI1: std::memcpy(&shallow.bVal, src->byref, 1); break;
      case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&shallow.iVal, src->byref, 2); break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        std::memcpy(&shallow.lVal, src->byref, 4);
        break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: std::memcpy(&shallow.llVal, src->byref, 8); break;
      case VT_BSTR: shallow.bstrVal = *src->pbstrVal; break;
      case VT_UNKNOWN: case VT_DISPATCH: shallow.punkVal = *src->ppunkVal; break;
      case VT_DECIMAL:  // a DECIMAL overlays the whole VARIANT, its first word included
        std::memcpy(&shallow, src->byref, 16);
        shallow.vt = vt;
        break;
      default: return DISP_E_BADVARTYPE;
    }
  }
  return CopyValue(out, &shallow);
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) try {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return IsLegalVariantType(pvargSrc->vt) ? S_OK : DISP_E_BADVARTYPE;
  if (HRESULT hr = VariantClear(pvargDest); FAILED(hr) && hr != DISP_E_BADVARTYPE) return hr;
  VariantInit(pvargDest);
  if (!IsLegalVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (pvargSrc->vt & VT_BYREF) {
    *pvargDest = *pvargSrc;  // references are copied as references
    return S_OK;
  }
  return CopyValue(pvargDest, pvargSrc);
} KP_COM_CATCH_RETURN()

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) try {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!IsLegalVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // Built aside first: the source may be the destination itself.
  VARIANT value;
  if (HRESULT hr = Dereference(&value, pvargSrc); FAILED(hr)) return hr;
  if (HRESULT hr = VariantClear(pvarDest); FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *pvarDest = value;
  return S_OK;
} KP_COM_CATCH_RETURN()
