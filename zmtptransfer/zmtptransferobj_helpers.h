// Small helpers shared by the files of CZMTPTransfer.
#pragma once

#include <kutilitylib/kexception.h>
#include <kutilitylib/ktimer.h>

#include <platform/atl/atlstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/oleauto.h>

// A scoped timer named after the enclosing function (KCATCH_BEGIN), with this label.
#define ZOBJ_TIMER(label) CKTimer kp_zobj_timer_((label), kp_kfunction_, KFILE, __LINE__)

namespace zobj {

// The interface of the object in *pp, NULL when the object has none; another failure of the
// query is thrown.
template <class T>
void QueryOrNull(IUnknown* p, T** pp) {
  KFUNCTION(u"zobj::QueryOrNull");
  *pp = nullptr;
  if (!p) return;
  const HRESULT hr = p->QueryInterface(KP_UUIDOF(T), reinterpret_cast<void**>(pp));
  if (FAILED(hr) && hr != E_NOINTERFACE) KTHROW_HR(hr);
}

// A new BSTR with the whole text (embedded NULs too); E_OUTOFMEMORY when it cannot be made.
inline BSTR AllocBSTR(const CStringW& str) {
  KFUNCTION(u"zobj::AllocBSTR");
  BSTR bstr = SysAllocStringLen(str.GetString(), static_cast<UINT>(str.GetLength()));
  if (!bstr) KTHROW_HR(E_OUTOFMEMORY);
  return bstr;
}

// The text in the caller's BSTR; E_POINTER for a NULL result pointer.
inline void CopyToBSTR(const CStringW& str, BSTR* pstrResult) {
  KFUNCTION(u"zobj::CopyToBSTR");
  if (!pstrResult) KTHROW_HR(E_POINTER);
  *pstrResult = AllocBSTR(str);
}

// A VT_BSTR value with the whole text.
inline CComVariant TextValue(const CStringW& str) {
  CComVariant value;
  value.bstrVal = AllocBSTR(str);
  value.vt = VT_BSTR;
  return value;
}

}  // namespace zobj
