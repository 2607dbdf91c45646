// CZMTPTransfer: where a new object goes on the phone (storage and folder by content type and
// metadata), which device object an item stands for, how large items are, and where fetched
// files go on the PC.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"
#include "zmtptransfer/zmtptransferobj_ops.h"

#include <kutilitylib/kfileutilities.h>

#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

namespace {

constexpr int MAX_FOLDER_NAME = 74;
constexpr int MAX_AUDIO_PATH = 160;
constexpr const char16_t* FETCH_FOLDER = u"MTPTemp";
// The characters a folder path may not hold on the phone, replaced in this order ("/" stays
// the separator).
constexpr char16_t PATH_INVALID_CHARS[] = u".*?!\\<>\"|:";

// The first value of the records that the item has and that is not empty.
CStringW FirstNonEmpty(IZItem* pItem, const CZPropertyMap& records) {
  for (const SZPropertyMapEntry& record : records) {
    if (!CZItemAccess::HasValue(pItem, record.strName, record.strNamespace)) continue;
    CStringW strValue = CZItemAccess::GetString(pItem, record.strName, record.strNamespace);
    if (!strValue.IsEmpty()) return strValue;
  }
  return CStringW();
}

// A value that names no folder of its own: ".", "..", or blanks only.
bool IsUnusableFolderName(const CStringW& strValue) {
  CStringW strTrimmed = strValue;
  strTrimmed.Trim(u' ');
  return strValue == u"." || strValue == u".." || strTrimmed.IsEmpty();
}

CStringW FolderName(CStringW strValue) {
  strValue.Replace(u'/', u'_');
  return zops::CutText(strValue, MAX_FOLDER_NAME);
}

}  // namespace

CStringW CZMTPTransfer::ConfiguredFolder(const char16_t* pszKey, const char16_t* pszDefault) {
  KCATCH_BEGIN(u"CZMTPTransfer::ConfiguredFolder")
    CComPtr<IZItem> spConfig = GetConfig();
    if (spConfig && CZItemAccess::HasValue(spConfig, pszKey, kp::zhost::kNsTransferMtp))
      return CZItemAccess::GetString(spConfig, pszKey, kp::zhost::kNsTransferMtp);
    return pszDefault;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::GetTargetFolderObjectId(IZItem* pItem, REFGUID guidContentType) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetTargetFolderObjectId")
    CStringW strPath;
    if (CZItemAccess::HasValue(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem))
      strPath = CZItemAccess::GetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem);
    if (strPath.IsEmpty()) {
      GUID guidType = guidContentType;
      if (guidType == GUID_NULL) guidType = CZMTPTransferUtils::GetContentType(pItem, m_vecObjectPropertyMap, CStringW());
      if (guidType == WPD_CONTENT_TYPE_AUDIO) {
        const CStringW strFolder = ConfiguredFolder(u"DefaultMainMusicFolder", u"Music");
        // The last usable artist wins; an unusable one ends the walk.
        CStringW strArtist = u"Unknown Artist";
        for (const SZPropertyMapEntry& record : m_vecArtistProperties) {
          if (!CZItemAccess::HasValue(pItem, record.strName, record.strNamespace)) continue;
          const CStringW strValue = CZItemAccess::GetString(pItem, record.strName, record.strNamespace);
          if (strValue.IsEmpty()) continue;
          if (IsUnusableFolderName(strValue)) break;
          strArtist = FolderName(strValue);
        }
        // The first album value decides.
        CStringW strAlbum = u"Unknown Album";
        const CStringW strValue = FirstNonEmpty(pItem, m_vecAlbumProperties);
        if (!strValue.IsEmpty() && !IsUnusableFolderName(strValue)) strAlbum = FolderName(strValue);
        strPath.Format(u"%s/%s/%s", strFolder, strArtist, strAlbum);
        strPath = zops::CutText(strPath, MAX_AUDIO_PATH);
      } else if (guidType == WPD_CONTENT_TYPE_VIDEO) {
        strPath = ConfiguredFolder(u"DefaultMainVideoFolder", u"Videos");
      } else if (guidType == WPD_CONTENT_TYPE_IMAGE) {
        strPath = ConfiguredFolder(u"DefaultMainImageFolder", u"Images");
      }
    }
    for (const char16_t* p = PATH_INVALID_CHARS; *p; ++p) strPath.Replace(*p, u'_');

    CStringW strStorageId = FirstNonEmpty(pItem, m_vecStorageIdProperties);
    if (strStorageId.IsEmpty()) {
      const CStringW strStorageName = FirstNonEmpty(pItem, m_vecStorageNameProperties);
      if (!strStorageName.IsEmpty()) strStorageId = GetStorageObjectId(strStorageName);
    }
    if (strStorageId.IsEmpty() || !IsStorageObject(strStorageId)) strStorageId = m_strDefaultStorageId;
    if (strStorageId.IsEmpty()) return CStringW();

    CZItemAccess::SetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem, strPath);
    CZItemAccess::SetString(pItem, zops::STORAGE_ID, static_cast<LONG>(ZNS_TRANSFER_CONFIG), strStorageId);
    return GetFolderIdByPath(strStorageId, strPath, true);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::GetPUOID(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetPUOID")
    for (const SZPropertyMapEntry& record : m_vecPUOIDProperties) {
      if (CZItemAccess::HasValue(pItem, record.strName, record.strNamespace))
        return CZItemAccess::GetString(pItem, record.strName, record.strNamespace);
    }
    return CStringW();
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::GetObjectId(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetObjectId")
    ZOBJ_TIMER(kp_kfunction_);
    if (!pItem) return CStringW();
    const CStringW strId = CZItemAccess::GetID(pItem);
    const CStringW strPUOID = GetPUOID(pItem);
    if (strId.IsEmpty() && strPUOID.IsEmpty()) return CStringW();
    return CZMTPTransferWPDBase::GetObjectId(strPUOID, strId);
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransfer::GetFileSize(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetFileSize")
    return CZMTPTransferWPDBase::GetFileSize(GetObjectId(pItem));
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransfer::GetItemSize(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetItemSize")
    if (zops::HasMetadata(pItem, zops::SIZE))
      return zops::ToUInt64(CZItemAccess::GetValue(pItem, zops::SIZE, static_cast<LONG>(ZNS_METADATA)));
    return GetFileSize(pItem);
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransfer::GetTotalFileSize(IZEnum* pItems, bool bFromDevice) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetTotalFileSize")
    ULONGLONG nTotal = 0;
    const LONG nCount = CZItemAccess::GetCount(pItems);
    for (LONG i = 0; i < nCount; ++i) {
      CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, i));
      if (!spItem) continue;
      if (bFromDevice) {
        nTotal += GetItemSize(spItem);
        continue;
      }
      if (CComPtr<IZEnum> spTracks = CZItemAccess::GetList(spItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp)) {
        const LONG nTracks = CZItemAccess::GetCount(spTracks);
        for (LONG j = 0; j < nTracks; ++j) {
          CComPtr<IZItem> spTrack = CZItemAccess::AsItem(CZItemAccess::GetElement(spTracks, j));
          if (spTrack) nTotal += CZMTPTransferUtils::GetFileSize(spTrack);
        }
      }
      nTotal += CZMTPTransferUtils::GetFileSize(spItem);
    }
    return nTotal;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::GetTempDir() {
  KCATCH_BEGIN(u"CZMTPTransfer::GetTempDir")
    return CKFileUtilities::ConcatPathname(CKFileUtilities::GetTempDirectory(), FETCH_FOLDER);
  KCATCH_END_RETHROW
}
