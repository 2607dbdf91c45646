// Small helpers shared by the files of CZMTPTransferWPDBase: WPD objects made by class id,
// task-memory texts, a PROPVARIANT that clears itself, timers and errors with infos.
#pragma once

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/ktimer.h>

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlstr.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>

#include <utility>

// A scoped timer named after the enclosing function (KCATCH_BEGIN or KFUNCTION).
#define ZTIMER(label) CKTimer kp_ztimer_((label), kp_kfunction_, KFILE, __LINE__)
// The "%s [%s : %d]" prefix arguments of the lookup's log lines.
#define ZLOGPOS kp_kfunction_, KFILE, __LINE__
// Throws the HRESULT of a failing call.
#define ZTHROW_IF_FAILED(call)          \
  do {                                  \
    const HRESULT kp_zhr_ = (call);     \
    if (FAILED(kp_zhr_)) KTHROW_HR(kp_zhr_); \
  } while (false)
// zwpd::WithInfos at this place of the enclosing function.
#define ZWITH_INFOS(body, addInfos) zwpd::WithInfos(kp_kfunction_, KFILE, __LINE__, (body), (addInfos))

namespace zwpd {

// A new object of a WPD class, asked for interface T; a failure is thrown with its HRESULT.
template <class T>
CComPtr<T> Create(REFCLSID clsid, LPCWSTR label) {
  KFUNCTION(u"zwpd::Create");
  CComPtr<IUnknown> spUnknown;
  CKCOMUtils::CreateObject(spUnknown, clsid, label);
  CComPtr<T> sp;
  const HRESULT hr = spUnknown.QueryInterface(&sp);
  if (FAILED(hr)) KTHROW_HR(hr);
  return sp;
}

inline CComPtr<IPortableDeviceValues> NewValues() {
  return Create<IPortableDeviceValues>(CLSID_PortableDeviceValues, u"PortableDeviceValues");
}
inline CComPtr<IPortableDeviceKeyCollection> NewKeys() {
  return Create<IPortableDeviceKeyCollection>(CLSID_PortableDeviceKeyCollection, u"PortableDeviceKeyCollection");
}
inline CComPtr<IPortableDevicePropVariantCollection> NewPropVariants() {
  return Create<IPortableDevicePropVariantCollection>(CLSID_PortableDevicePropVariantCollection,
                                                      u"PortableDevicePropVariantCollection");
}

// The text of a task-memory string, which is freed.
inline CStringW TakeString(LPWSTR psz) {
  CStringW str(psz);
  CoTaskMemFree(psz);
  return str;
}

// A task-memory copy of the text with its terminator; NULL when memory runs out.
inline LPWSTR CopyToTaskMem(const CStringW& str) {
  const size_t nBytes = (static_cast<size_t>(str.GetLength()) + 1) * sizeof(WCHAR);
  auto* psz = static_cast<LPWSTR>(CoTaskMemAlloc(nBytes));
  if (psz) std::copy(str.GetString(), str.GetString() + str.GetLength() + 1, psz);
  return psz;
}

// A PROPVARIANT cleared when it goes out of scope.
class PropVariant {
 public:
  PropVariant() { PropVariantInit(&m_pv); }
  ~PropVariant() { PropVariantClear(&m_pv); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  // For a call that writes the value: what was held is cleared first.
  PROPVARIANT* operator&() {
    PropVariantClear(&m_pv);
    return &m_pv;
  }
  const PROPVARIANT& Get() const { return m_pv; }
  // A VT_LPWSTR copy of the text; false when memory runs out.
  bool SetText(const CStringW& str) {
    PropVariantClear(&m_pv);
    m_pv.pwszVal = CopyToTaskMem(str);
    if (!m_pv.pwszVal) return false;
    m_pv.vt = VT_LPWSTR;
    return true;
  }
  // A VT_LPWSTR value that has a text.
  bool IsText() const { return m_pv.vt == VT_LPWSTR && m_pv.pwszVal != nullptr; }
  LPCWSTR Text() const { return m_pv.pwszVal; }

 private:
  PROPVARIANT m_pv;
};

// Runs body; whatever it throws becomes a CKException (a stack entry of `function` when it
// already is one), gains the infos that addInfos writes and is thrown on.
template <class Body, class AddInfos>
decltype(auto) WithInfos(const char16_t* function, const char16_t* file, int line, Body&& body, AddInfos&& addInfos) {
  try {
    try {
      return body();
    } catch (...) {
      KCatchRethrow(function, file, line);
    }
  } catch (CKException& error) {
    addInfos(error);
    throw;
  }
}

}  // namespace zwpd
