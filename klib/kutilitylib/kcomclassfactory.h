// CKCOMClassFactory: a per-owner cache of one class factory per class id, used by several
// threads of its owner at once.
#pragma once

#include <kutilitylib/klock.h>

#include <platform/atl/atlcomptr.h>
#include <platform/com/unknwn.h>
#include <platform/win32/basetypes.h>

#include <map>

class CKCOMClassFactory {
 public:
  // Data1, Data2, Data3 as unsigned numbers, then the bytes of Data4 in order.
  struct GUIDLess {
    bool operator()(const GUID& a, const GUID& b) const noexcept;
  };

  CKCOMClassFactory() = default;
  virtual ~CKCOMClassFactory();
  CKCOMClassFactory(const CKCOMClassFactory&) = delete;
  CKCOMClassFactory& operator=(const CKCOMClassFactory&) = delete;

  // A new object of the class through its cached factory (fetched on first use; a failed
  // fetch is not remembered); otherwise CKCOMUtils::CreateObject, whose failure is thrown.
  CComPtr<IUnknown> CreateObject(REFCLSID clsid, LPCWSTR label);
  // Releases every cached factory.
  void Clear();

 private:
  std::map<GUID, CComPtr<IClassFactory>, GUIDLess> m_mapFactories;
  CKCOMLock m_lock;
};
