// CZMTPTransferWPDBase: the phone's storages.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

CComPtr<IPortableDeviceCapabilities> CZMTPTransferWPDBase::GetCapabilitiesPtr() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetCapabilitiesPtr")
    CComPtr<IPortableDevice> spDevice = GetDevicePtr();
    if (!spDevice) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IPortableDeviceCapabilities> spCapabilities;
    const HRESULT hr = spDevice->Capabilities(&spCapabilities);
    if (FAILED(hr)) KTHROW_HR(hr);
    return spCapabilities;
  KCATCH_END_RETHROW
}

std::vector<CStringW> CZMTPTransferWPDBase::GetStorageObjectIds() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetStorageObjectIds")
    CComPtr<IPortableDeviceCapabilities> spCapabilities = GetCapabilitiesPtr();
    CComPtr<IPortableDevicePropVariantCollection> spStorages;
    HRESULT hr = spCapabilities->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &spStorages);
    if (FAILED(hr)) KTHROW_HR(hr);
    DWORD nCount = 0;
    hr = spStorages->GetCount(&nCount);
    if (FAILED(hr) || nCount == 0) {
      CKException error(ZERR_GET_STORAGE, KPOS);
      error.AddInfo(u"HRESULT", static_cast<int>(hr));
      throw error;
    }
    std::vector<CStringW> vecIds;
    for (DWORD i = 0; i < nCount; ++i) {
      zwpd::PropVariant pv;
      hr = spStorages->GetAt(i, &pv);
      if (FAILED(hr)) KTHROW_HR(hr);
      if (pv.IsText()) vecIds.emplace_back(pv.Text());
    }
    return vecIds;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetStorageObjectId(const CStringW& strStorageName) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetStorageObjectId")
    const std::vector<CStringW> vecIds = GetStorageObjectIds();
    if (strStorageName.IsEmpty()) return CStringW();
    for (const CStringW& strId : vecIds)
      if (GetStringObjectProperty(WPD_OBJECT_NAME, strId).CompareNoCase(strStorageName) == 0) return strId;
    return CStringW();
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::IsStorageObject(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::IsStorageObject")
    if (strObjectId.IsEmpty()) return false;
    return GetGUIDObjectProperty(strObjectId) == WPD_FUNCTIONAL_CATEGORY_STORAGE;
  KCATCH_END_RETHROW
}
