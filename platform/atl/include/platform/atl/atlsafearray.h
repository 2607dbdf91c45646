// CComSafeArray<T>: owner of a one-dimensional SAFEARRAY of BSTR, VARIANT, BYTE, SHORT,
// LONG, ULONG, float or double.  The array stays locked while it is held, so GetAt hands
// out a reference into it.  Index errors and allocation failures throw CAtlException.
#pragma once

#include <platform/atl/atlbstr.h>
#include <cstring>

#include <platform/com/oleauto.h>

namespace kp::atl {
template <class T>
struct AutomationType;
#define KP_ATL_AUTOMATION_TYPE(T, v) \
  template <>                        \
  struct AutomationType<T> {         \
    static constexpr VARTYPE type = v; \
  }
KP_ATL_AUTOMATION_TYPE(BSTR, VT_BSTR);
KP_ATL_AUTOMATION_TYPE(VARIANT, VT_VARIANT);
KP_ATL_AUTOMATION_TYPE(BYTE, VT_UI1);
KP_ATL_AUTOMATION_TYPE(SHORT, VT_I2);
KP_ATL_AUTOMATION_TYPE(LONG, VT_I4);
KP_ATL_AUTOMATION_TYPE(ULONG, VT_UI4);
KP_ATL_AUTOMATION_TYPE(FLOAT, VT_R4);
KP_ATL_AUTOMATION_TYPE(DOUBLE, VT_R8);
#undef KP_ATL_AUTOMATION_TYPE
}  // namespace kp::atl

template <class T, VARTYPE _vartype = kp::atl::AutomationType<T>::type>
class CComSafeArray {
 public:
  SAFEARRAY* m_psa = nullptr;

  CComSafeArray() noexcept = default;
  explicit CComSafeArray(ULONG ulCount, LONG lLBound = 0) { Check(Create(ulCount, lLBound)); }
  explicit CComSafeArray(const SAFEARRAY* psaSrc) { Check(CopyFrom(psaSrc)); }
  CComSafeArray(const CComSafeArray& other) {
    if (other.m_psa) Check(CopyFrom(other.m_psa));
  }
  CComSafeArray& operator=(const CComSafeArray& other) {
    if (this != &other) Check(other.m_psa ? CopyFrom(other.m_psa) : Destroy());
    return *this;
  }
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG ulCount = 0, LONG lLBound = 0) noexcept {
    if (m_psa) return E_UNEXPECTED;
    SAFEARRAYBOUND bound{ulCount, lLBound};
    SAFEARRAY* psa = ::SafeArrayCreate(_vartype, 1, &bound);
    if (!psa) return E_OUTOFMEMORY;
    return Hold(psa);
  }
  HRESULT Destroy() noexcept {
    if (!m_psa) return S_OK;
    HRESULT hr = ::SafeArrayUnlock(m_psa);
    if (FAILED(hr)) return hr;
    hr = ::SafeArrayDestroy(m_psa);
    if (FAILED(hr)) {
      ::SafeArrayLock(m_psa);
      return hr;
    }
    m_psa = nullptr;
    return S_OK;
  }
  // Takes over an existing array of this element type.
  HRESULT Attach(const SAFEARRAY* psaSrc) noexcept {
    if (!psaSrc) return E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(::SafeArrayGetVartype(const_cast<SAFEARRAY*>(psaSrc), &vt)) || vt != _vartype ||
        ::SafeArrayGetDim(const_cast<SAFEARRAY*>(psaSrc)) != 1)
      return E_INVALIDARG;
    HRESULT hr = Destroy();
    if (FAILED(hr)) return hr;
    return Hold(const_cast<SAFEARRAY*>(psaSrc));
  }
  SAFEARRAY* Detach() noexcept {
    if (!m_psa) return nullptr;
    ::SafeArrayUnlock(m_psa);
    SAFEARRAY* p = m_psa;
    m_psa = nullptr;
    return p;
  }
  HRESULT CopyFrom(const SAFEARRAY* psaSrc) noexcept {
    if (!psaSrc) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = ::SafeArrayCopy(const_cast<SAFEARRAY*>(psaSrc), &copy);
    if (FAILED(hr)) return hr;
    hr = Attach(copy);
    if (FAILED(hr)) ::SafeArrayDestroy(copy);
    return hr;
  }
  HRESULT CopyTo(SAFEARRAY** ppArray) const noexcept {
    if (!ppArray) return E_POINTER;
    *ppArray = nullptr;
    return m_psa ? ::SafeArrayCopy(m_psa, ppArray) : S_OK;
  }

  ULONG GetCount() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
  LONG GetLowerBound() const noexcept { return m_psa ? m_psa->rgsabound[0].lLbound : 0; }
  // Wraps at the edges of the LONG range, as SafeArrayGetUBound does.
  LONG GetUpperBound() const noexcept {
    return static_cast<LONG>(static_cast<ULONG>(GetLowerBound()) + GetCount() - 1u);
  }
  SAFEARRAY** GetSafeArrayPtr() noexcept { return &m_psa; }
  operator SAFEARRAY*() const noexcept { return m_psa; }

  T& GetAt(LONG lIndex) const { return Data()[Offset(lIndex)]; }
  T& operator[](LONG lIndex) const { return GetAt(lIndex); }

  // BSTRs and VARIANTs are copied unless bCopy is FALSE (then the array takes t over).
  HRESULT SetAt(LONG lIndex, const T& t, BOOL bCopy = TRUE) {
    if (!m_psa) return E_UNEXPECTED;
    if (!InRange(lIndex)) return DISP_E_BADINDEX;
    return Store(Data()[Offset(lIndex)], t, bCopy);
  }
  // Appends one element at the end.
  HRESULT Add(const T& t, BOOL bCopy = TRUE) {
    HRESULT hr = m_psa ? Resize(GetCount() + 1, GetLowerBound()) : Create(1);
    if (FAILED(hr)) return hr;
    return SetAt(GetUpperBound(), t, bCopy);
  }
  HRESULT Resize(ULONG ulNewSize, LONG lLBound = 0) {
    if (!m_psa) return Create(ulNewSize, lLBound);
    SAFEARRAYBOUND bound{ulNewSize, lLBound};
    HRESULT hr = ::SafeArrayUnlock(m_psa);
    if (FAILED(hr)) return hr;
    hr = ::SafeArrayRedim(m_psa, &bound);
    ::SafeArrayLock(m_psa);
    return hr;
  }

 private:
  HRESULT Hold(SAFEARRAY* psa) noexcept {
    HRESULT hr = ::SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    m_psa = psa;
    return S_OK;
  }
  T* Data() const noexcept { return static_cast<T*>(m_psa->pvData); }
  // Judged by the offset from the lower bound, which neither overflows nor wraps.
  bool InRange(LONG lIndex) const noexcept {
    const LONGLONG offset = static_cast<LONGLONG>(lIndex) - GetLowerBound();
    return m_psa && offset >= 0 && offset < static_cast<LONGLONG>(GetCount());
  }
  ULONG Offset(LONG lIndex) const {
    if (!InRange(lIndex)) AtlThrow(DISP_E_BADINDEX);
    return static_cast<ULONG>(static_cast<LONGLONG>(lIndex) - GetLowerBound());
  }
  static void Check(HRESULT hr) {
    if (FAILED(hr)) AtlThrow(hr);
  }
  static HRESULT Store(T& slot, const T& t, BOOL bCopy) {
    if constexpr (_vartype == VT_BSTR) {
      BSTR n = t;
      if (bCopy && t) {
        n = ::SysAllocStringByteLen(reinterpret_cast<const char*>(t), ::SysStringByteLen(t));
        if (!n) return E_OUTOFMEMORY;
      }
      ::SysFreeString(slot);
      slot = n;
      return S_OK;
    } else if constexpr (_vartype == VT_VARIANT) {
      if (bCopy) return ::VariantCopy(&slot, const_cast<VARIANT*>(&t));
      HRESULT hr = ::VariantClear(&slot);
      if (SUCCEEDED(hr)) std::memcpy(&slot, &t, sizeof(VARIANT));
      return hr;
    } else {
      slot = t;
      return S_OK;
    }
  }
};
