// ProgIDs <-> class ids through HKCR.
#include <cstring>

#include <platform/com/comguard.h>
#include <platform/com/objbase.h>

#include "reg_util.h"

using kp::com::detail::ReadRegString;

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) try {
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  *lpclsid = GUID_NULL;
  const std::u16string progId(lpszProgID);
  std::u16string text;
  if (progId.empty() || !ReadRegString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, text))
    return CO_E_CLASSSTRING;
  CLSID clsid{};
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT CLSIDFromProgIDEx(LPCOLESTR lpszProgID, LPCLSID lpclsid) { return CLSIDFromProgID(lpszProgID, lpclsid); }

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) try {
  if (lplpszProgID == nullptr) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string progId;
  if (!ReadRegString(HKEY_CLASSES_ROOT, u"CLSID\\" + kp::com::detail::GuidText(clsid) + u"\\ProgID", nullptr,
                     progId) ||
      progId.empty())
    return REGDB_E_CLASSNOTREG;
  const size_t bytes = (progId.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, progId.c_str(), bytes);
  *lplpszProgID = copy;
  return S_OK;
} KP_COM_CATCH_RETURN()
