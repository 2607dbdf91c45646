// Small pieces every class of the item library uses at its COM boundary.
#pragma once

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <platform/atl/atlbase.h>
#include <platform/com/comguard.h>

namespace kp::zhost {

// Objects nest at most this deep in copies, XML and log texts.
inline constexpr int kMaxDepth = 64;

// Hands v's content to an [out] VARIANT (not cleared first: it carries nothing yet).
inline void MoveOut(CComVariant& v, VARIANT* out) {
  std::memcpy(static_cast<void*>(out), static_cast<const void*>(static_cast<VARIANT*>(&v)), sizeof(VARIANT));
  v.vt = VT_EMPTY;
}

inline bool IsMissing(const VARIANT& v) {
  return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

inline const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

inline HRESULT AllocBstr(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Makes (source, text) the thread's error information for iid and returns hr.
HRESULT ReportError(const char16_t* source, REFIID iid, HRESULT hr, std::u16string_view text);

// An integer VARIANT (by reference too) as an index: E_INVALIDARG for another type,
// DISP_E_BADINDEX outside [0, limit).
HRESULT IndexOf(const VARIANT& v, size_t limit, size_t* index);

// A new object of class T, set up by fill(T&) before anyone else sees it, as *out.
template <class T, class I, class Fill>
HRESULT NewObject(I** out, Fill&& fill) {
  *out = nullptr;
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  CComPtr<I> held(static_cast<I*>(p));
  fill(*p);
  *out = held.Detach();
  return S_OK;
}

// ISupportErrorInfo for every listed interface.
template <const IID*... piids>
class ATL_NO_VTABLE SupportErrorInfoFor : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override try {
    return ((riid == *piids) || ...) ? S_OK : S_FALSE;
  } KP_COM_CATCH_RETURN()
};

}  // namespace kp::zhost
