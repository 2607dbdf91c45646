// CZMTPTransferWPDBase: property values written to objects, and playlists with their
// references (WPD_OBJECT_REFERENCES, a collection of object ids).
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <platform/zhost/znamespaces.h>

namespace {

// What a value set answers when it does not hold the key.
constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x80070490u);

}  // namespace

CStringW CZMTPTransferWPDBase::CreatePlaylist(const CStringW& strParentObjectId, IZItem* pItem, bool bISFileSame) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::CreatePlaylist")
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::CreatePlaylist (bISFileSame=%d)\n", bISFileSame ? 1 : 0);
    CStringW strName = u"Playlist";
    if (!pItem) KTHROW_HR(E_POINTER);
    if (CZItemAccess::HasValue(pItem, u"Title", ZNS_METADATA)) {
      strName = CZItemAccess::GetString(pItem, u"Title", ZNS_METADATA);
      CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::CreatePlaylist item exists: %s \n", strName);
    } else {
      CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::CreatePlaylist item does not exist!\n");
    }
    CStringW strFilename = strName + u".pla";
    if (bISFileSame) {
      strFilename = u"New[1]" + strFilename;
      CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::CreatePlaylist set new filename :%s\n", strFilename);
    }
    return CreatePropertyOnlyObject(strParentObjectId, strName, strFilename, WPD_CONTENT_TYPE_PLAYLIST,
                                    WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::SetPropertiesToObject(const CStringW& strObjectId, IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SetPropertiesToObject")
    if (strObjectId.IsEmpty()) return false;
    CComPtr<IPortableDeviceProperties> spProperties = GetDevicePropertiesPtr();
    CComPtr<IPortableDeviceValues> spResults;
    return SUCCEEDED(spProperties->SetValues(strObjectId, pValues, &spResults));
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::SetReferences(const CStringW& strObjectId, const std::vector<CStringW>& vecObjectIds) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SetReferences")
    if (strObjectId.IsEmpty()) return false;
    CComPtr<IPortableDeviceProperties> spProperties = GetDevicePropertiesPtr();
    CComPtr<IPortableDeviceValues> spValues = zwpd::NewValues();
    CComPtr<IPortableDevicePropVariantCollection> spIds = zwpd::NewPropVariants();
    for (const CStringW& strId : vecObjectIds) {
      zwpd::PropVariant pv;
      // A track left out would be a silently shorter playlist.
      if (!pv.SetText(strId)) KTHROW_HR(E_OUTOFMEMORY);
      spIds->Add(&pv.Get());
    }
    ZTHROW_IF_FAILED(spValues->SetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, spIds));
    CComPtr<IPortableDeviceValues> spResults;
    const HRESULT hr = spProperties->SetValues(strObjectId, spValues, &spResults);
    // S_FALSE: the phone refused the references.
    if (hr != S_OK) CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::SetReferences failed %d!\n", hr);
    return hr == S_OK;
  KCATCH_END_RETHROW
}

std::vector<CStringW> CZMTPTransferWPDBase::GetReferences(IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetReferences")
    if (!pValues) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    std::vector<CStringW> vecPUOIDs;
    CComPtr<IPortableDevicePropVariantCollection> spReferences;
    HRESULT hr = pValues->GetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, &spReferences);
    if (hr == kElementNotFound) {
      spReferences.Release();
      LPWSTR pszObjectId = nullptr;
      if (FAILED(pValues->GetStringValue(WPD_OBJECT_ID, &pszObjectId))) return vecPUOIDs;
      const CStringW strObjectId = zwpd::TakeString(pszObjectId);
      if (strObjectId.IsEmpty()) return vecPUOIDs;
      const std::vector<PROPERTYKEY> vecKeys{WPD_OBJECT_REFERENCES};
      CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
      if (!spValues) return vecPUOIDs;
      hr = spValues->GetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, &spReferences);
    }
    DWORD nCount = 0;
    if (FAILED(hr) || !spReferences || FAILED(spReferences->GetCount(&nCount))) return vecPUOIDs;
    for (DWORD i = 0; i < nCount; ++i) {
      zwpd::PropVariant pv;
      if (FAILED(spReferences->GetAt(i, &pv))) break;
      if (!pv.IsText()) continue;
      CStringW strPUOID = GetStringObjectProperty(WPD_OBJECT_PERSISTENT_UNIQUE_ID, pv.Text());
      if (!strPUOID.IsEmpty()) vecPUOIDs.push_back(strPUOID);
    }
    return vecPUOIDs;
  KCATCH_END_RETHROW
}
