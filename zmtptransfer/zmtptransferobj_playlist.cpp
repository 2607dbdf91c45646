// CZMTPTransfer: the second pass of a send.  Every list item of the host's list becomes a
// playlist on the phone, a playlist file sent like any file or a property-only playlist in
// the "Playlists" folder, whose references point at the objects the first pass sent for its
// tracks.  An existing playlist is replaced, reused or kept beside the new one.  Deletions
// touch only playlist objects of the target folder.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"
#include "zmtptransfer/zmtptransferobj_ops.h"

#include <kutilitylib/klogging.h>

#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>

namespace {

constexpr const char16_t* PLAYLIST_FOLDER = u"Playlists";
constexpr const char16_t* PLAYLIST_EXTENSION = u".pla";
constexpr const char16_t* LIST_TYPES[] = {u"<Abstract Audio Video Playlist>", u"audio/mpegurl", u"", u"audio/Playlist"};
// The types an enumerated playlist of the title lookup has.
constexpr const char16_t* PLAYLIST_OBJECT_TYPES[] = {u"<Abstract Audio Video Playlist>", u"audio/Playlist"};

template <size_t N>
bool IsOneOf(const CStringW& strText, const char16_t* const (&types)[N]) {
  return std::any_of(std::begin(types), std::end(types),
                     [&](const char16_t* psz) { return strText.CompareNoCase(psz) == 0; });
}

CStringW ItemType(IZItem* pItem) { return CZItemAccess::GetString(pItem, zops::ITEM_TYPE, static_cast<LONG>(ZNS_METADATA)); }

bool IsListItem(IZItem* pItem) {
  return CZItemAccess::HasValue(pItem, zops::LIST, kp::zhost::kNsTransferMtp) ||
         CZItemAccess::HasValue(pItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp) ||
         IsOneOf(ItemType(pItem), LIST_TYPES);
}

}  // namespace

void CZMTPTransfer::CheckSerialNumber() {
  KCATCH_BEGIN(u"CZMTPTransfer::CheckSerialNumber")
    // Asked afresh: what the cache remembers of the phone proves nothing.
    RemoveObjectFromCaches(WPD_DEVICE_OBJECT_ID);
    bool bConnected = false;
    try {
      if (!GetSerialNumber().IsEmpty()) {
        bConnected = true;
      } else if (m_strSerialNumber.IsEmpty()) {
        const std::vector<PROPERTYKEY> vecKeys{WPD_DEVICE_FRIENDLY_NAME};
        bConnected = GetObjectProperties(&vecKeys, WPD_DEVICE_OBJECT_ID) != nullptr;
      }
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
    }
    if (!bConnected) KTHROW_ERROR(ZERR_DEVICE_DISCONNECTED);
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::IsPlaylistObjectIn(const CStringW& strObjectId, const CStringW& strParentId) {
  KCATCH_BEGIN(u"CZMTPTransfer::IsPlaylistObjectIn")
    if (strObjectId.IsEmpty()) return false;
    const std::vector<PROPERTYKEY> vecKeys{WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_PARENT_ID};
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
    return spValues && ReadGuidValue(spValues, WPD_OBJECT_CONTENT_TYPE) == WPD_CONTENT_TYPE_PLAYLIST &&
           ReadStringValue(spValues, WPD_OBJECT_PARENT_ID) == strParentId;
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::DeletePlaylistObject(const CStringW& strObjectId, const CStringW& strParentId) {
  KCATCH_BEGIN(u"CZMTPTransfer::DeletePlaylistObject")
    if (!IsPlaylistObjectIn(strObjectId, strParentId)) return false;
    RemoveObjectFromCaches(strObjectId);
    return DeleteObject(strObjectId);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::SendLists(IZEnum* pItems, CZObjectIdMap& mapObjectIds) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendLists")
    if (CZItemAccess::GetCount(pItems) == 0) return;
    for (LONG i = 0;;) {
      CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, i));
      if (spItem && IsListItem(spItem)) SendList(pItems, i, spItem, mapObjectIds);
      if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
      if (++i >= CZItemAccess::GetCount(pItems)) break;
    }
  KCATCH_END_RETHROW
}

void CZMTPTransfer::SendList(IZEnum* pItems, LONG& nPosition, IZItem* pItem, CZObjectIdMap& mapObjectIds) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendList")
    CStringW strPlaylistId;
    CStringW strError;
    try {
      if (zops::HasMetadata(pItem, zops::URI))
        strPlaylistId = SendItem(pItem);
      else
        strPlaylistId = SendPropertyOnlyList(pItem);
    } catch (const CKException& error) {
      // The list fails alone, unless the phone has gone.
      strError = error.GetXML();
      CKLogging::Log(KLOG_WARNING, u"%s\n", error.GetText());
      CheckSerialNumber();
    }

    if (strPlaylistId.IsEmpty()) {
      DispatchStatusEvent(TransferOperationSend, TransferEventItemSent, TransferItemStatusFailed, pItem, strError);
      DispatchProgressEvent(TransferOperationSend, 0, 0, nullptr);
      return;
    }

    CComPtr<IZEnum> spReferences = CZItemAccess::CreateList(m_classFactory);
    std::vector<CStringW> vecObjectIds;
    LONG nFound = 0;
    auto reference = [&](IZItem* pTrack) -> CStringW {
      const CStringW strPUOID = GetPUOID(pTrack);
      if (strPUOID.IsEmpty()) return CStringW();
      auto it = mapObjectIds.find(strPUOID);
      if (it == mapObjectIds.end()) return CStringW();
      vecObjectIds.push_back(it->second);
      ++nFound;
      return strPUOID;
    };
    if (CZItemAccess::HasValue(pItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp)) {
      CComPtr<IZEnum> spTracks = CZItemAccess::GetList(pItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp);
      for (LONG j = 0; spTracks && j < CZItemAccess::GetCount(spTracks); ++j) {
        CComPtr<IZItem> spTrack = CZItemAccess::AsItem(CZItemAccess::GetElement(spTracks, j));
        if (!spTrack) continue;
        const CStringW strPUOID = reference(spTrack);
        if (strPUOID.IsEmpty()) continue;
        CComPtr<IZItem> spReference = CZItemAccess::CreateItem(m_classFactory);
        CZItemAccess::SetString(spReference, zops::PUOID, kp::zhost::kNsTransferMtp, strPUOID);
        CZItemAccess::Add(spReferences, CComQIPtr<IDispatch>(spReference));
      }
    } else {
      // The older form: the next "Count" elements of the host's list are the tracks.
      LONG nTracks = 0;
      if (CZItemAccess::HasValue(pItem, u"Count", kp::zhost::kNsTransferMtp))
        nTracks = CZItemAccess::GetLong(pItem, u"Count", static_cast<LONG>(ZNS_TRANSFER_MTP));
      for (LONG k = 0; k < nTracks && nPosition + 1 < CZItemAccess::GetCount(pItems); ++k) {
        ++nPosition;
        CComPtr<IZItem> spTrack = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, nPosition));
        if (!spTrack) continue;
        const CStringW strPUOID = reference(spTrack);
        if (strPUOID.IsEmpty()) continue;
        CStringW strName;
        strName.Format(u"%s (%d)", u"ReferencePUOID", static_cast<int>(nFound));
        CZItemAccess::SetString(pItem, strName, kp::zhost::kNsTransferMtp, strPUOID);
      }
    }
    CComVariant varReferences(CComQIPtr<IDispatch>(spReferences).p);
    CZItemAccess::SetValue(pItem, u"References", kp::zhost::kNsTransferMtp, varReferences);
    CZItemAccess::SetValue(pItem, u"Count", kp::zhost::kNsTransferMtp, CComVariant(static_cast<int>(nFound), VT_INT));

    bool bFailed = false;
    if (!vecObjectIds.empty() || IsOneOf(ItemType(pItem), LIST_TYPES)) {
      CheckSerialNumber();
      bFailed = !SetReferences(strPlaylistId, vecObjectIds);
    }
    DispatchStatusEvent(TransferOperationSend, TransferEventItemSent,
                        bFailed ? TransferItemStatusFailed : TransferItemStatusDone, pItem,
                        bFailed ? strError : CStringW());
    DispatchProgressEvent(TransferOperationSend, 0, 0, nullptr);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::SendPropertyOnlyList(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendPropertyOnlyList")
    if (!CZItemAccess::HasValue(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem))
      CZItemAccess::SetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem, PLAYLIST_FOLDER);
    const CStringW strParentId = GetTargetFolderObjectId(pItem, GUID_NULL);
    if (strParentId.IsEmpty()) {
      CheckDeviceConnected();
      CKException error(ZERR_GET_PARENT, KFILE, __LINE__, kp_kfunction_);
      error.AddInfo(u"strParentObjectId", strParentId);
      error.AddInfo(u"strSerialNumber", GetSerialNumber());
      error.AddInfo(u"strItemType", ItemType(pItem));
      error.AddInfo(u"strListObjectId", CStringW());
      error.AddInfo(u"strError", CStringW());
      error.AddInfo(u"spItem", CZItemAccess::GetXML(pItem));
      throw error;
    }
    CStringW strName = u"Playlist";
    if (zops::HasMetadata(pItem, zops::TITLE)) strName = CZItemAccess::GetString(pItem, zops::TITLE, ZNS_METADATA);
    const CStringW strFileName = strName + PLAYLIST_EXTENSION;
    const CStringW strSameId = GetObjectIdByFile(strParentId, strFileName);

    CStringW strPlaylistId;
    if (m_bOverwrite) {
      if (strSameId.IsEmpty()) {
        const CStringW strPath = CZItemAccess::GetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem);
        const CStringW strRemoteId = CZItemAccess::GetString(pItem, u"RemoteID", kp::zhost::kNsTransferMtp);
        const CStringW strEarlierId =
            !strPath.IsEmpty() && !strRemoteId.IsEmpty()
                ? GetObjectIdByPUOID(CZItemAccess::GetString(pItem, zops::STORAGE_ID, ZNS_TRANSFER_CONFIG), strPath,
                                     strRemoteId)
                : GetObjectId(pItem);
        if (DeletePlaylistObject(strEarlierId, strParentId))
          DispatchStatusEvent(TransferOperationDelete, TransferEventItemDeleted, TransferItemStatusDone, pItem,
                              CStringW());
      } else if (DeletePlaylistObject(strSameId, strParentId)) {
        DispatchStatusEvent(TransferOperationDelete, TransferEventItemDeleted, TransferItemStatusDone,
                            CZItemAccess::CreateItem(m_classFactory), CStringW());
      }
    } else if (strSameId.IsEmpty()) {
      DeletePlaylistOfTitle(pItem, strParentId, strName);
    } else {
      // The rename check: the playlist may carry another name on the phone by now.
      CStringW strDeviceName;
      CStringW strDeviceFileName;
      if (CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(nullptr, strSameId)) {
        strDeviceName = ReadStringValue(spValues, WPD_OBJECT_NAME);
        strDeviceFileName = ReadStringValue(spValues, WPD_OBJECT_ORIGINAL_FILE_NAME);
      }
      CStringW strLower = strDeviceName;
      strLower.MakeLower();
      if (strLower.Find(PLAYLIST_EXTENSION) < 0) strDeviceName += PLAYLIST_EXTENSION;
      if (strDeviceName != strFileName)
        strPlaylistId = CreatePlaylist(strParentId, pItem, strFileName == strDeviceFileName);
      else
        strPlaylistId = strSameId;
    }
    if (strPlaylistId.IsEmpty()) {
      CheckSerialNumber();
      strPlaylistId = CreatePlaylist(strParentId, pItem, false);
    }
    CheckSerialNumber();
    WritePUOIDToItem(pItem, strPlaylistId);
    return strPlaylistId;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::DeletePlaylistOfTitle(IZItem* pItem, const CStringW& strParentId, const CStringW& strName) {
  KCATCH_BEGIN(u"CZMTPTransfer::DeletePlaylistOfTitle")
    // The enumeration looks at the target folder alone: its storage and its path.
    CComPtr<IZEnum> spFilter = CZItemAccess::CreateList(m_classFactory);
    auto criterion = [&](const CStringW& strName, const CStringW& strNamespace, const CStringW& strValue) {
      CComPtr<IZProperties> spElement = CZItemAccess::CreateFilter(m_classFactory);
      CZItemAccess::SetValue(spElement, u"EnumOperand", kp::zhost::kNsTransferItem, CComVariant(1, VT_INT));
      CZItemAccess::SetValue(spElement, strName, strNamespace, CComVariant(strValue.GetString()));
      CZItemAccess::Add(spFilter, CComQIPtr<IDispatch>(spElement));
    };
    criterion(zops::STORAGE_PATH, kp::zhost::kNsTransferItem,
              CZItemAccess::GetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem));
    const CZPropertyMap vecStorageRows =
        CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, m_vecObjectPropertyMap);
    if (!vecStorageRows.empty())
      criterion(vecStorageRows.front().strName, vecStorageRows.front().strNamespace,
                CZItemAccess::GetString(pItem, zops::STORAGE_ID, ZNS_TRANSFER_CONFIG));

    CComPtr<IZEnum> spResult = CZItemAccess::CreateList(m_classFactory);
    {
      // The lookup runs with exactly its own state; the operation's comes back however it ends.
      struct SZRestore {
        CZMTPTransfer& owner;
        bool bAsynchronous = owner.m_bAsynchronous;
        bool bRemoteMode = owner.m_bRemoteMode;
        LONG nEnumFlags = owner.m_nEnumFlags;
        CComPtr<IDispatch> spFilter = owner.m_spFilter;
        ~SZRestore() {
          owner.m_bAsynchronous = bAsynchronous;
          owner.m_bRemoteMode = bRemoteMode;
          owner.m_nEnumFlags = nEnumFlags;
          owner.m_spFilter = spFilter;
        }
      } restore{*this};
      m_bAsynchronous = false;
      m_bRemoteMode = false;
      m_nEnumFlags = EnumFoldersToo | EnumNotRecursive;
      m_spFilter = CComQIPtr<IDispatch>(spFilter);
      EnumItems(spResult);
    }

    for (LONG i = 0; i < CZItemAccess::GetCount(spResult); ++i) {
      CComPtr<IZItem> spElement = CZItemAccess::AsItem(CZItemAccess::GetElement(spResult, i));
      if (!spElement || !IsOneOf(ItemType(spElement), PLAYLIST_OBJECT_TYPES) ||
          CZItemAccess::GetString(spElement, zops::TITLE, ZNS_METADATA) != strName)
        continue;
      const CStringW strPUOID = CZItemAccess::GetString(spElement, zops::PUOID, kp::zhost::kNsTransferMtp);
      const CStringW strObjectId =
          strPUOID.IsEmpty() ? GetObjectId(spElement) : GetObjectIdByPUOID(strParentId, strPUOID);
      if (!IsPlaylistObjectIn(strObjectId, strParentId)) continue;
      const bool bDeleted = DeletePlaylistObject(strObjectId, strParentId);
      DispatchStatusEvent(TransferOperationDelete, TransferEventItemDeleted,
                          bDeleted ? TransferItemStatusDone : TransferItemStatusFailed, pItem, CStringW());
      break;
    }
  KCATCH_END_RETHROW
}
