#include <platform/com/comguard.h>
#include <platform/com/propvariant.h>

#include <cstring>

#include <platform/com/guidtext.h>
#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

#include "variantlegal.h"

namespace {

bool IsPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4:
    case VT_UI4: case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
    case VT_CY: case VT_BOOL: case VT_DATE: case VT_ERROR: case VT_FILETIME:
      return true;
    default:
      return false;
  }
}

// The VARIANT-shaped types share their layout with VARIANT: vt, then the union at offset 8.
VARIANT AsVariant(const PROPVARIANT& pv) {
  VARIANT v;
  std::memcpy(&v, &pv, sizeof(v));
  return v;
}
PROPVARIANT AsPropVariant(const VARIANT& v) {
  PROPVARIANT pv;
  std::memcpy(&pv, &v, sizeof(pv));
  return pv;
}

template <class T>
T* CopyBlock(const T* src, size_t count, bool& ok) {
  ok = true;
  if (!src || count == 0) return nullptr;
  auto* p = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (!p) {
    ok = false;
    return nullptr;
  }
  std::memcpy(p, src, count * sizeof(T));
  return p;
}

template <class Ch>
Ch* CopyText(const Ch* s, bool& ok) {
  ok = true;
  if (!s) return nullptr;
  size_t n = 0;
  while (s[n]) ++n;
  return CopyBlock(s, n + 1, ok);
}

void FreeStrings(LPWSTR* items, ULONG count) {
  for (ULONG i = 0; i < count; ++i) CoTaskMemFree(items[i]);
  CoTaskMemFree(items);
}

}  // namespace

void PropVariantInit(PROPVARIANT* pvar) {
  if (pvar) std::memset(pvar, 0, sizeof(*pvar));
}

HRESULT PropVariantClear(PROPVARIANT* pvar) try {
  if (!pvar) return S_OK;
  const VARTYPE vt = pvar->vt;
  if (IsPlainValue(vt)) {
  } else if (vt == VT_LPWSTR || vt == VT_LPSTR || vt == VT_CLSID) {
    CoTaskMemFree(vt == VT_CLSID ? static_cast<void*>(pvar->puuid) : static_cast<void*>(pvar->pwszVal));
  } else if (vt == (VT_VECTOR | VT_UI1)) {
    CoTaskMemFree(pvar->caub.pElems);
  } else if (vt == VT_BLOB) {
    CoTaskMemFree(pvar->blob.pBlobData);
  } else if (vt == (VT_VECTOR | VT_LPWSTR)) {
    FreeStrings(pvar->calpwstr.pElems, pvar->calpwstr.cElems);
  } else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || (vt & ~VT_TYPEMASK) == VT_ARRAY) {
    VARIANT v = AsVariant(*pvar);
    if (HRESULT hr = VariantClear(&v); FAILED(hr)) return hr;
  } else {
    return DISP_E_BADVARTYPE;
  }
  PropVariantInit(pvar);
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) try {
  if (!pvarDest || !pvarSrc) return E_INVALIDARG;
  const PROPVARIANT src = *pvarSrc;  // pvarDest may be pvarSrc
  PROPVARIANT out = src;
  const VARTYPE vt = src.vt;
  bool ok = true;
  if (IsPlainValue(vt)) {
  } else if (vt == VT_LPWSTR) {
    out.pwszVal = CopyText(src.pwszVal, ok);
  } else if (vt == VT_LPSTR) {
    out.pszVal = CopyText(src.pszVal, ok);
  } else if (vt == VT_CLSID) {
    out.puuid = CopyBlock(src.puuid, 1, ok);
  } else if (vt == (VT_VECTOR | VT_UI1)) {
    out.caub.pElems = CopyBlock(src.caub.pElems, src.caub.cElems, ok);
  } else if (vt == VT_BLOB) {
    out.blob.pBlobData = CopyBlock(src.blob.pBlobData, src.blob.cbSize, ok);
  } else if (vt == (VT_VECTOR | VT_LPWSTR)) {
    out.calpwstr.pElems = CopyBlock(src.calpwstr.pElems, src.calpwstr.cElems, ok);
    for (ULONG i = 0; ok && i < src.calpwstr.cElems; ++i) {
      out.calpwstr.pElems[i] = CopyText(src.calpwstr.pElems[i], ok);
      if (!ok) FreeStrings(out.calpwstr.pElems, i);
    }
  } else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH ||
             ((vt & ~VT_TYPEMASK) == VT_ARRAY && kp::com::detail::IsLegalVariantType(vt))) {
    const VARIANT from = AsVariant(src);
    VARIANT to;
    VariantInit(&to);
    const HRESULT hr = VariantCopy(&to, &from);
    if (FAILED(hr)) {
      PropVariantInit(pvarDest);
      return hr;
    }
    out = AsPropVariant(to);
  } else {
    PropVariantInit(pvarDest);
    return DISP_E_BADVARTYPE;
  }
  if (!ok) {
    PropVariantInit(pvarDest);
    return E_OUTOFMEMORY;
  }
  *pvarDest = out;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar) try {
  if (!pPropVar || !pVar) return E_INVALIDARG;
  VariantInit(pVar);
  const PROPVARIANT& pv = *pPropVar;
  std::u16string text;
  if (pv.vt == VT_LPWSTR) {
    text = pv.pwszVal ? pv.pwszVal : u"";
  } else if (pv.vt == VT_LPSTR) {
    text = kp::Utf8ToUtf16Lossy(pv.pszVal ? pv.pszVal : "");
  } else if (pv.vt == VT_CLSID) {
    if (!pv.puuid) return E_INVALIDARG;
    OLECHAR buf[39];
    StringFromGUID2(*pv.puuid, buf, 39);
    text = buf;
  } else {
    if (pv.vt == VT_FILETIME || !kp::com::detail::IsLegalVariantType(pv.vt) || (pv.vt & VT_BYREF))
      return DISP_E_TYPEMISMATCH;
    const VARIANT from = AsVariant(pv);
    return VariantCopy(pVar, &from);
  }
  pVar->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!pVar->bstrVal) return E_OUTOFMEMORY;
  pVar->vt = VT_BSTR;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar) try {
  if (!pVar || !pPropVar) return E_INVALIDARG;
  PropVariantInit(pPropVar);
  VARIANT copy;
  VariantInit(&copy);
  if (HRESULT hr = VariantCopyInd(&copy, pVar); FAILED(hr)) return hr;
  *pPropVar = AsPropVariant(copy);
  return S_OK;
} KP_COM_CATCH_RETURN()
