// CComVariant: a VARIANT that owns its content.  Allocation failures leave VT_ERROR with
// E_OUTOFMEMORY, as on the platform; nothing here throws.
#pragma once

#include <cstring>

#include <platform/atl/atlbstr.h>
#include <platform/com/oaidl.h>
#include <platform/com/oleauto.h>

class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  ~CComVariant() { Clear(); }
  CComVariant(const VARIANT& src) noexcept {
    ::VariantInit(this);
    InternalCopy(&src);
  }
  CComVariant(const CComVariant& src) noexcept : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
    src.vt = VT_EMPTY;
  }
  CComVariant(LPCOLESTR text) noexcept {
    ::VariantInit(this);
    *this = text;
  }
  explicit CComVariant(const char* utf8) noexcept : CComVariant(static_cast<LPCOLESTR>(CComBSTR(utf8))) {}
  CComVariant(const CComBSTR& text) noexcept : CComVariant(static_cast<LPCOLESTR>(text.m_str ? text.m_str : u"")) {}
  CComVariant(bool b) noexcept : CComVariant() {
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // LONG is int here: one constructor serves VT_I4, VT_INT and VT_ERROR.
  CComVariant(int n, VARTYPE vtSrc = VT_I4) noexcept : CComVariant() {
    if (vtSrc == VT_ERROR) {
      vt = VT_ERROR;
      scode = n;
    } else if (vtSrc == VT_INT) {
      vt = VT_INT;
      intVal = n;
    } else {
      vt = VT_I4;
      lVal = n;
    }
  }
  CComVariant(unsigned int n, VARTYPE vtSrc = VT_UI4) noexcept : CComVariant() {
    vt = vtSrc == VT_UINT ? VT_UINT : VT_UI4;
    ulVal = n;
  }
  CComVariant(BYTE n) noexcept : CComVariant() {
    vt = VT_UI1;
    bVal = n;
  }
  CComVariant(char n) noexcept : CComVariant() {
    vt = VT_I1;
    cVal = n;
  }
  CComVariant(short n, VARTYPE vtSrc = VT_I2) noexcept : CComVariant() {
    vt = vtSrc == VT_BOOL ? VT_BOOL : VT_I2;
    iVal = n;
  }
  CComVariant(unsigned short n) noexcept : CComVariant() {
    vt = VT_UI2;
    uiVal = n;
  }
  CComVariant(LONGLONG n) noexcept : CComVariant() {
    vt = VT_I8;
    llVal = n;
  }
  CComVariant(ULONGLONG n) noexcept : CComVariant() {
    vt = VT_UI8;
    ullVal = n;
  }
  CComVariant(float f) noexcept : CComVariant() {
    vt = VT_R4;
    fltVal = f;
  }
  // VT_R8, or VT_DATE when asked.
  CComVariant(double d, VARTYPE vtSrc = VT_R8) noexcept : CComVariant() {
    vt = vtSrc == VT_DATE ? VT_DATE : VT_R8;
    dblVal = d;
  }
  CComVariant(CY cy) noexcept : CComVariant() {
    vt = VT_CY;
    cyVal = cy;
  }
  // Interfaces are AddRef'd; NULL is kept as a NULL pointer of that type.
  CComVariant(IDispatch* p) noexcept : CComVariant() { *this = p; }
  CComVariant(IUnknown* p) noexcept : CComVariant() { *this = p; }
  CComVariant(const SAFEARRAY* psa) noexcept : CComVariant() { *this = psa; }

  CComVariant& operator=(const CComVariant& src) noexcept {
    if (this != std::addressof(src)) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) noexcept {
    if (static_cast<const VARIANT*>(this) != &src) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(CComVariant&& src) noexcept {
    if (this != std::addressof(src)) {
      Clear();
      std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
      src.vt = VT_EMPTY;
    }
    return *this;
  }
  CComVariant& operator=(LPCOLESTR text) noexcept {
    BSTR s = ::SysAllocString(text ? text : u"");
    Clear();
    if (!s) return SetOutOfMemory();
    vt = VT_BSTR;
    bstrVal = s;
    return *this;
  }
  CComVariant& operator=(IDispatch* p) noexcept {
    if (p) p->AddRef();
    Clear();
    vt = VT_DISPATCH;
    pdispVal = p;
    return *this;
  }
  CComVariant& operator=(IUnknown* p) noexcept {
    if (p) p->AddRef();
    Clear();
    vt = VT_UNKNOWN;
    punkVal = p;
    return *this;
  }
  CComVariant& operator=(const SAFEARRAY* psa) noexcept {
    SAFEARRAY* copy = nullptr;
    VARTYPE elem = VT_EMPTY;
    if (psa) {
      if (FAILED(::SafeArrayGetVartype(const_cast<SAFEARRAY*>(psa), &elem)) ||
          FAILED(::SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy)))
        return SetOutOfMemory();
    }
    Clear();
    if (!psa) return *this;
    vt = static_cast<VARTYPE>(VT_ARRAY | elem);
    parray = copy;
    return *this;
  }

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* pSrc) noexcept { return ::VariantCopy(this, const_cast<VARIANT*>(pSrc)); }
  HRESULT CopyTo(BSTR* pstrDest) const noexcept {
    if (!pstrDest) return E_POINTER;
    *pstrDest = nullptr;
    if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    *pstrDest = ::SysAllocStringByteLen(reinterpret_cast<const char*>(bstrVal), ::SysStringByteLen(bstrVal));
    return (*pstrDest || !bstrVal) ? S_OK : E_OUTOFMEMORY;
  }
  // Takes over *pSrc (left VT_EMPTY).
  HRESULT Attach(VARIANT* pSrc) noexcept {
    if (!pSrc) return E_INVALIDARG;
    HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    std::memcpy(static_cast<VARIANT*>(this), pSrc, sizeof(VARIANT));
    pSrc->vt = VT_EMPTY;
    return S_OK;
  }
  // Hands the content to *pDest (cleared first); this is left VT_EMPTY.
  HRESULT Detach(VARIANT* pDest) noexcept {
    if (!pDest) return E_POINTER;
    HRESULT hr = ::VariantClear(pDest);
    if (FAILED(hr)) return hr;
    std::memcpy(pDest, static_cast<VARIANT*>(this), sizeof(VARIANT));
    vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) noexcept {
    VARIANT* from = const_cast<VARIANT*>(pSrc ? pSrc : this);
    return ::VariantChangeType(this, from, 0, vtNew);
  }

  // Same type and same value; texts by content, interfaces by pointer; arrays and other
  // types compare unequal unless they are the same variant.
  bool operator==(const VARIANT& v) const noexcept {
    if (this == &v) return true;
    if (vt != v.vt) return false;
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL: return true;
      case VT_BSTR:
        return std::u16string_view(bstrVal ? bstrVal : u"", ::SysStringLen(bstrVal)) ==
               std::u16string_view(v.bstrVal ? v.bstrVal : u"", ::SysStringLen(v.bstrVal));
      case VT_I1:
      case VT_UI1: return bVal == v.bVal;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL: return iVal == v.iVal;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR: return lVal == v.lVal;
      case VT_I8:
      case VT_UI8:
      case VT_CY: return llVal == v.llVal;
      case VT_R4: return fltVal == v.fltVal;
      case VT_R8:
      case VT_DATE: return dblVal == v.dblVal;
      case VT_UNKNOWN:
      case VT_DISPATCH: return punkVal == v.punkVal;
      default: return false;
    }
  }
  bool operator!=(const VARIANT& v) const noexcept { return !(*this == v); }

 private:
  void InternalCopy(const VARIANT* pSrc) noexcept {
    HRESULT hr = Copy(pSrc);
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
    }
  }
  CComVariant& SetOutOfMemory() noexcept {
    Clear();
    vt = VT_ERROR;
    scode = E_OUTOFMEMORY;
    return *this;
  }
};
