// CZMTPTransferWPDBase: the formats the phone supports and the properties it supports by
// format and by object.  A format's or object's key list is kept once the phone has said
// yes for one of its keys; after a no the phone is asked again next time.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <algorithm>

namespace {

// Every key of the collection that can be read, in order; true when `key` is among them.
bool ReadKeys(IPortableDeviceKeyCollection* pKeys, std::vector<PROPERTYKEY>& vecKeys, REFPROPERTYKEY key) {
  DWORD nCount = 0;
  if (FAILED(pKeys->GetCount(&nCount))) return false;
  bool bFound = false;
  for (DWORD i = 0; i < nCount; ++i) {
    PROPERTYKEY k{};
    if (FAILED(pKeys->GetAt(i, &k))) continue;
    vecKeys.push_back(k);
    bFound = bFound || k == key;
  }
  return bFound;
}

// The answer of the row that `same` picks, when the list has one; otherwise the phone is
// asked (ask() gives its key collection, NULL when it cannot tell) and a yes keeps the row.
template <class Row, class Same, class Ask>
bool IsSupportedIn(CKLock& lock, std::vector<Row>& vecRows, Row row, Same&& same, Ask&& ask, REFPROPERTYKEY key) {
  {
    CKLockHolder holder(lock);
    for (const Row& known : vecRows)
      if (same(known)) return std::find(known.vecKeys.begin(), known.vecKeys.end(), key) != known.vecKeys.end();
  }
  CComPtr<IPortableDeviceKeyCollection> spKeys = ask();
  if (!spKeys || !ReadKeys(spKeys, row.vecKeys, key)) return false;
  CKLockHolder holder(lock);
  // Another thread may have kept a row for the same subject meanwhile.
  if (std::none_of(vecRows.begin(), vecRows.end(), same)) vecRows.push_back(std::move(row));
  return true;
}

}  // namespace

std::vector<GUID> CZMTPTransferWPDBase::GetFormatCodes(REFGUID guidContentType) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFormatCodes")
    CComPtr<IPortableDeviceCapabilities> spCapabilities = GetCapabilitiesPtr();
    std::vector<GUID> vecFormats;
    CComPtr<IPortableDevicePropVariantCollection> spFormats;
    if (FAILED(spCapabilities->GetSupportedFormats(guidContentType, &spFormats)) || !spFormats) return vecFormats;
    DWORD nCount = 0;
    if (FAILED(spFormats->GetCount(&nCount))) return vecFormats;
    for (DWORD i = 0; i < nCount; ++i) {
      zwpd::PropVariant pv;
      if (SUCCEEDED(spFormats->GetAt(i, &pv)) && pv.Get().vt == VT_CLSID && pv.Get().puuid)
        vecFormats.push_back(*pv.Get().puuid);
    }
    return vecFormats;
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::IsSupportedProperty(REFGUID guidObjectFormat, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::IsSupportedProperty")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    if (guidObjectFormat == GUID_NULL) return false;
    return IsSupportedIn(
        m_lockInterfaces, m_vecFormatSupportedProperties, SZFormatSupportedProperties{guidObjectFormat, {}},
        [&guidObjectFormat](const SZFormatSupportedProperties& row) { return row.guidFormat == guidObjectFormat; },
        [&]() {
          CComPtr<IPortableDeviceCapabilities> spCapabilities = GetCapabilitiesPtr();
          CComPtr<IPortableDeviceKeyCollection> spKeys;
          if (FAILED(spCapabilities->GetSupportedFormatProperties(guidObjectFormat, &spKeys))) spKeys.Release();
          return spKeys;
        },
        key);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::IsSupportedProperty(const CStringW& strObjectId, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::IsSupportedProperty")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    if (strObjectId.IsEmpty()) return false;
    return IsSupportedIn(
        m_lockInterfaces, m_vecObjectSupportedProperties, SZObjectSupportedProperties{strObjectId, {}},
        [&strObjectId](const SZObjectSupportedProperties& row) { return row.strObjectId == strObjectId; },
        [&]() {
          CComPtr<IPortableDeviceProperties> spProperties = GetDevicePropertiesPtr();
          CComPtr<IPortableDeviceKeyCollection> spKeys;
          if (FAILED(spProperties->GetSupportedProperties(strObjectId, &spKeys))) spKeys.Release();
          return spKeys;
        },
        key);
  KCATCH_END_RETHROW
}
