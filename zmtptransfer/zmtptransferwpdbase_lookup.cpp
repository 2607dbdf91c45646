// CZMTPTransferWPDBase: objects found by PUOID, file name, folder name and folder path.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/kstringhelper.h>

#include <algorithm>

namespace {

// Lookups that stop at the first match ask for few children at a time; the folder listing
// reads them all.
constexpr ULONG kLookupBatch = 10;
constexpr ULONG kListingBatch = 64;

// The keys a folder's display name is read from, in the order of their cache entry.
const std::vector<PROPERTYKEY> kFolderKeys{WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_NAME, WPD_OBJECT_ORIGINAL_FILE_NAME};

}  // namespace

CStringW CZMTPTransferWPDBase::GetObjectId(IPortableDevicePropVariantCollection* pCollection, DWORD nIndex) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectId")
    ZTIMER(u"");
    if (!pCollection) KTHROW_HR(E_POINTER);
    zwpd::PropVariant pv;
    const HRESULT hr = pCollection->GetAt(nIndex, &pv);
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] hr=0x%08x", ZLOGPOS, hr);
    CStringW strRetVal;
    if (SUCCEEDED(hr) && pv.IsText()) strRetVal = pv.Text();
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] strRetVal='%s'", ZLOGPOS, strRetVal);
    return strRetVal;
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::AddPUOID(IPortableDevicePropVariantCollection* pCollection, const CStringW& strPUOID) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::AddPUOID")
    ZTIMER(u"");
    if (!pCollection) KTHROW_HR(E_POINTER);
    zwpd::PropVariant pv;
    if (!pv.SetText(strPUOID)) KTHROW_ERROR(KERR_UNDEFINED);
    pCollection->Add(&pv.Get());
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectId(IPortableDeviceContent* pContent, const CStringW& strPUOID) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectId")
    ZTIMER(u"");
    if (strPUOID.IsEmpty()) return CStringW();
    if (!m_mapPUOIDToObjectId.empty()) {
      auto itDevice = m_mapPUOIDToObjectId.find(GetPnPId());
      if (itDevice != m_mapPUOIDToObjectId.end()) {
        auto it = itDevice->second.find(strPUOID);
        if (it != itDevice->second.end() && !it->second.IsEmpty()) return it->second;
      }
    }
    if (!pContent) KTHROW_HR(E_POINTER);
    CComPtr<IPortableDevicePropVariantCollection> spPUOIDs = zwpd::NewPropVariants();
    AddPUOID(spPUOIDs, strPUOID);
    CComPtr<IPortableDevicePropVariantCollection> spIds;
    HRESULT hr = S_OK;
    {
      CKTimer timer(u"Calling GetObjectIDsFromPersistentUniqueIDs", kp_kfunction_, KFILE, __LINE__);
      hr = pContent->GetObjectIDsFromPersistentUniqueIDs(spPUOIDs, &spIds);
    }
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] hr=0x%08x", ZLOGPOS, hr);
    if (FAILED(hr) || !spIds) return CStringW();
    DWORD nCount = 0;
    hr = spIds->GetCount(&nCount);
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] hr=0x%08x nCount=%d", ZLOGPOS, hr, nCount);
    if (FAILED(hr) || nCount < 1) return CStringW();
    CStringW strObjectId = GetObjectId(spIds, 0);
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] strObjectId='%s'", ZLOGPOS, strObjectId);
    return strObjectId;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectId(const CStringW& strPUOID, const CStringW& strAltPUOID) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectId")
    ZTIMER(u"");
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectId('%s', '%s')", strPUOID, strAltPUOID);
    CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
    CStringW strObjectId = GetObjectId(spContent, strPUOID);
    if (strObjectId.IsEmpty()) strObjectId = GetObjectId(spContent, strAltPUOID);
    return strObjectId;
  KCATCH_END_RETHROW
}

template <class Test>
CStringW CZMTPTransferWPDBase::WalkChildren(const char16_t* pszMember, const CStringW& strParentObjectId, ULONG nBatch,
                                            Test&& test) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::WalkChildren")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
    CComPtr<IEnumPortableDeviceObjectIDs> spEnum;
    HRESULT hr = spContent->EnumObjects(0, strParentObjectId, nullptr, &spEnum);
    if (FAILED(hr) || !spEnum) return CStringW();
    std::vector<LPWSTR> vecBatch(nBatch);
    std::vector<CStringW> vecIds;
    while (hr == S_OK) {
      std::fill(vecBatch.begin(), vecBatch.end(), nullptr);
      ULONG nFetched = 0;
      hr = spEnum->Next(nBatch, vecBatch.data(), &nFetched);
      CKLogging::Log(KLOG_INFO,
                     u"%s called IEnumPortableDeviceObjectIDs::Next(...) strParentObjectId=%s fetched=%d/%d hr=0x%08x",
                     pszMember, strParentObjectId, nFetched, nBatch, hr);
      if (FAILED(hr)) break;
      // Never trust a count beyond the array; a full answer with nothing in it ends too.
      nFetched = std::min(nFetched, nBatch);
      if (nFetched == 0) break;
      vecIds.clear();
      for (ULONG i = 0; i < nFetched; ++i) vecIds.push_back(zwpd::TakeString(vecBatch[i]));
      for (const CStringW& strId : vecIds)
        if (test(strId)) return strId;
    }
    return CStringW();
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::GetChildFolderName(const CStringW& strObjectId, CStringW& strFolderName) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetChildFolderName")
    strFolderName.Empty();
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&kFolderKeys, strObjectId);
    GUID guidType = GUID_NULL;
    if (!spValues || FAILED(spValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guidType)) ||
        guidType != WPD_CONTENT_TYPE_FOLDER)
      return false;
    LPWSTR pszName = nullptr;
    if (SUCCEEDED(spValues->GetStringValue(WPD_OBJECT_NAME, &pszName)) ||
        SUCCEEDED(spValues->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &pszName)))
      strFolderName = zwpd::TakeString(pszName);
    return true;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectIdByPUOID(const CStringW& strParentObjectId, const CStringW& strPUOID) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectIdByPUOID")
    ZTIMER(u"");
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    // A child whose PUOID cannot be read must not pass for the object without one.
    if (strPUOID.IsEmpty()) return CStringW();
    return WalkChildren(kp_kfunction_, strParentObjectId, kLookupBatch, [&](const CStringW& strId) {
      return GetStringObjectProperty(WPD_OBJECT_PERSISTENT_UNIQUE_ID, strId).CompareNoCase(strPUOID) == 0;
    });
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectIdByFile(const CStringW& strParentObjectId, const CStringW& strFilename) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectIdByFile")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    if (strFilename.IsEmpty()) return CStringW();
    const bool bPlaylist = CKFileUtilities::GetFileExtension(strFilename).CompareNoCase(u".pla") == 0;
    const CStringW strTitle = CKFileUtilities::GetFilenameWithoutExtension(strFilename);
    return WalkChildren(kp_kfunction_, strParentObjectId, kLookupBatch, [&](const CStringW& strId) {
      if (GetStringObjectProperty(WPD_OBJECT_ORIGINAL_FILE_NAME, strId).CompareNoCase(strFilename) == 0) return true;
      return bPlaylist && GetStringObjectProperty(WPD_OBJECT_NAME, strId).CompareNoCase(strTitle) == 0;
    });
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetFolderId(const CStringW& strParentObjectId, const CStringW& strFolderName) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFolderId")
    ZTIMER(u"");
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] Looking for {'%s'} in %s", ZLOGPOS, strFolderName, strParentObjectId);
    return WalkChildren(kp_kfunction_, strParentObjectId, kLookupBatch, [&](const CStringW& strId) {
      CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] Looking for {'%s'} in %s/%s", ZLOGPOS, strFolderName,
                     strParentObjectId, strId);
      CStringW strName;
      if (!GetChildFolderName(strId, strName)) return false;
      CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] Looking for {'%s'} : found %s/%s {'%s'}", ZLOGPOS, strFolderName,
                     strParentObjectId, strId, strName);
      return !strName.IsEmpty() && strName.CompareNoCase(strFolderName) == 0;
    });
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::GetFolderIds(const CStringW& strIdPath, CZFolderMap& mapFolders, int nDepth) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFolderIds")
    ZTIMER(u"");
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] FOLDERS : %s", ZLOGPOS, strIdPath);
    const int nSlash = strIdPath.ReverseFind(u'/');
    const CStringW strParentObjectId = nSlash < 0 ? strIdPath : strIdPath.Mid(nSlash + 1);
    WalkChildren(kp_kfunction_, strParentObjectId, kListingBatch, [&](const CStringW& strId) {
      CStringW strName;
      if (!GetChildFolderName(strId, strName)) return false;
      CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] FOLDERS : %s/%s {%s}", ZLOGPOS, strIdPath, strId, strName);
      const CStringW strChildPath = strIdPath + u"/" + strId;
      if (!strName.IsEmpty()) mapFolders.emplace(strName, strChildPath);
      if (nDepth > 0) GetFolderIds(strChildPath, mapFolders, nDepth - 1);
      return false;
    });
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetFolderIdByPath(const CStringW& strStorageId, const CStringW& strPath, bool bCreate) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFolderIdByPath")
    auto follow = [&]() {
      CStringW strCurrentId = strStorageId;
      for (const CStringW& strName : CKStringHelper::TokenizeString(strPath)) {
        CStringW strId = GetFolderId(strCurrentId, strName);
        if (strId.IsEmpty()) {
          if (!bCreate) return CStringW();
          try {
            strId = CreateFolder(strCurrentId, strName);
          } catch (const CKException& error) {
            CKLogging::Log(KLOG_DEBUG, u"strStorageId = %s", strStorageId);
            CKLogging::Log(KLOG_DEBUG, u"strPath = %s", strPath);
            CKLogging::Log(KLOG_DEBUG, u"bCreate = %s", u"true");
            CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
            strId.Empty();
          }
          if (strId.IsEmpty()) return CStringW();
        }
        strCurrentId = strId;
      }
      return strCurrentId;
    };
    return ZWITH_INFOS(follow, [&](CKException& error) {
      error.AddInfo(u"StorageId", strStorageId);
      error.AddInfo(u"Path", strPath);
      error.AddInfo(u"Create", bCreate ? u"true" : u"false");
    });
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectIdByPUOID(const CStringW& strStorageId, const CStringW& strPath,
                                                  const CStringW& strPUOID) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectIdByPUOID")
    ZTIMER(u"");
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CStringW strFolderId = strStorageId;
    for (const CStringW& strName : CKStringHelper::TokenizeString(strPath)) {
      strFolderId = GetFolderId(strFolderId, strName);
      if (strFolderId.IsEmpty()) return CStringW();
    }
    return GetObjectIdByPUOID(strFolderId, strPUOID);
  KCATCH_END_RETHROW
}
