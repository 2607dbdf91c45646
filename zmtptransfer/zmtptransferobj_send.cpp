// CZMTPTransfer: the Send operation.  The entry, the item loop of the first pass (files and
// the tracks of lists; playlists follow in the second pass, zmtptransferobj_playlist.cpp), and
// the sending of one item: metadata only, an object that is already there, or a new object
// whose data is copied from the PC file chunk by chunk.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"
#include "zmtptransfer/zmtptransferobj_ops.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/kstringhelper.h>
#include <kutilitylib/ksystem.h>

#include <platform/com/shlwapi.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>

namespace {

constexpr LONG SEND_FLAG_OVERWRITE = 0x4;
constexpr int MAX_FILE_NAME = 90;
// How many "[k]" names are tried for a copy beside an object of the same name.
constexpr int MAX_UNIQUE_NAME_TRIES = 10000;
// A local file at most this much (days) newer than the phone's copy counts as unchanged.
constexpr DATE UNCHANGED_DATE_DELTA = 0.001;

// An upload that is not committed is dropped at once, whatever ends it.
class CZUploadGuard {
 public:
  explicit CZUploadGuard(IStream* pStream) { m_spData = CComQIPtr<IPortableDeviceDataStream>(pStream); }
  ~CZUploadGuard() {
    if (m_spData && !m_bCommitted) m_spData->Cancel();
  }
  CZUploadGuard(const CZUploadGuard&) = delete;
  CZUploadGuard& operator=(const CZUploadGuard&) = delete;
  void Committed() { m_bCommitted = true; }

 private:
  CComPtr<IPortableDeviceDataStream> m_spData;
  bool m_bCommitted = false;
};

}  // namespace

// ---- the entry ----

void CZMTPTransfer::ResetSendRecords() {
  KCATCH_BEGIN(u"CZMTPTransfer::ResetSendRecords")
    m_mapSendPropertyCache.clear();
    m_vecArtistProperties = CZMTPTransferUtils::GetMatchingProperties(WPD_MEDIA_ARTIST, m_vecObjectPropertyMap);
    m_vecAlbumProperties = CZMTPTransferUtils::GetMatchingProperties(WPD_MUSIC_ALBUM, m_vecObjectPropertyMap);
    m_vecStorageIdProperties = CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_ID, m_vecConfigPropertyMap);
    m_vecStorageNameProperties = CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_NAME, m_vecConfigPropertyMap);
    m_vecPUOIDProperties =
        CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_PERSISTENT_UNIQUE_ID, m_vecObjectPropertyMap);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::StartItemsOperation(LONG nOperation, IUnknown* piItems, const VARIANT& varFlags,
                                        IZEnum** ppResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::StartItemsOperation")
    CKLockHolder holder(m_lockObject);
    CheckIsInitialized();
    UpdateAcceptedTypesIfNecessary();
    CComPtr<IZEnum> spItems;
    zobj::QueryOrNull(piItems, &spItems);
    // Send and Delete refuse items that are no list before the claim, Fetch after it.
    if (!spItems && nOperation != TransferOperationFetch) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    CZBusyClaim claim(*this);
    if (!spItems) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    // Only after the claim: a running asynchronous worker still reads them.
    ResetSendRecords();
    if (nOperation == TransferOperationSend) m_bOverwrite = (ReadFlags(varFlags) & SEND_FLAG_OVERWRITE) != 0;
    StartOperation(claim, nOperation, spItems, varFlags, ppResult);
  KCATCH_END_RETHROW
}

HRESULT CZMTPTransfer::Send(IUnknown* piItems, VARIANT varFlags) {
  KCATCH_BEGIN(u"CZMTPTransfer::Send")
    StartItemsOperation(TransferOperationSend, piItems, varFlags, nullptr);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

// ---- the first pass ----

void CZMTPTransfer::SendItems(IZEnum* pItems) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendItems")
    if (!pItems || CZItemAccess::GetCount(pItems) == 0) return;
    Total = GetTotalFileSize(pItems, false);
    TotalItemCount = CZMTPTransferUtils::GetNumberOfFiles(pItems);
    Done = 0;
    DoneItemCount = 0;
    DispatchProgressEvent(TransferOperationSend, 0, 0, nullptr);

    CZObjectIdMap mapObjectIds;
    for (LONG i = 0; i < CZItemAccess::GetCount(pItems) && !IsAborted(); ++i) {
      CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, i));
      if (!spItem) continue;
      CComPtr<IZEnum> spTracks;
      bool bItselfTrack = true;
      if (CZItemAccess::HasValue(spItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp)) {
        spTracks = CZItemAccess::GetList(spItem, zops::LIST_ITEMS, kp::zhost::kNsTransferMtp);
        bItselfTrack = false;
      } else if (CZItemAccess::HasValue(spItem, zops::LIST, kp::zhost::kNsTransferMtp)) {
        bItselfTrack = false;
      }
      const LONG nTracks = bItselfTrack ? 1 : (spTracks ? CZItemAccess::GetCount(spTracks) : 0);
      for (LONG j = 0; j < nTracks && !IsAborted(); ++j) {
        const ULONGLONG nDoneBefore = Done;
        CComPtr<IZItem> spTrack = spItem;
        try {
          if (!bItselfTrack) spTrack = CZItemAccess::GetItem(spTracks, j);
          // Playlists wait for the second pass, unless they belong to a sync partner.
          if (IsPlaylistItem(spTrack) &&
              !CZItemAccess::HasValue(spTrack, u"SyncPartner", kp::zhost::kNsTransferMtp))
            continue;
          const CStringW strObjectId = SendItem(spTrack);
          if (strObjectId.IsEmpty()) {
            if (zops::IsLinkItem(spTrack)) {
              // A link item leaves the host's list, so that the second pass does not see it;
              // a link among the tracks of a list is only passed over.
              if (bItselfTrack) {
                CZItemAccess::Remove(pItems, i);
                --i;
              }
            } else {
              DispatchStatusEvent(TransferOperationSend, TransferEventItemSent, TransferItemStatusFailed, spTrack,
                                  CStringW());
            }
          } else {
            const CStringW strPUOID = GetPUOID(spTrack);
            if (!strPUOID.IsEmpty()) mapObjectIds[strPUOID] = strObjectId;
            LONG nStatus = TransferItemStatusDone;
            if (CZItemAccess::HasValue(spTrack, zops::ITEM_STATUS, kp::zhost::kNsTransferEvent) &&
                CZItemAccess::GetLong(spTrack, zops::ITEM_STATUS, static_cast<LONG>(ZNS_TRANSFER_EVENT)) ==
                    TransferItemStatusOnDevice)
              nStatus = TransferItemStatusOnDevice;
            DispatchStatusEvent(TransferOperationSend, TransferEventItemSent, nStatus, spTrack, CStringW());
          }
          DispatchProgressEvent(TransferOperationSend, 0, 0, nullptr);
        } catch (const CKException& error) {
          if (EndsOnlyItem(error, {ZERR_TRANSFER.code, ZERR_COMMIT.code, ZERR_NOT_ACCEPTED_TYPE.code,
                                   ZERR_READ_FILE.code, ZERR_CREATE_OBJECT.code})) {
            ReportItemFailure(TransferOperationSend, TransferEventItemSent, spTrack, error);
            Done = nDoneBefore + CZMTPTransferUtils::GetFileSize(spTrack);
            DispatchProgressEvent(TransferOperationSend, 0, 0, nullptr);
            continue;
          }
          if (error.HasErrorCode(ZERR_DISK_FULL.code) || error.HasErrorCode(ZERR_DEVICE_DISCONNECTED.code))
            DispatchStatusEvent(TransferOperationSend, TransferEventItemSent, TransferItemStatusFailed, spTrack,
                                error.GetXML());
          throw;
        }
      }
    }
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
    SendLists(pItems, mapObjectIds);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::SendItem(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendItem")
    if (!pItem) return CStringW();
    ++DoneItemCount;
    if (zops::IsLinkItem(pItem)) return CStringW();
    return SendItemImpl(pItem);
  KCATCH_END_RETHROW
}

// ---- one item ----

CStringW CZMTPTransfer::SendItemImpl(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::SendItemImpl")
    auto send = [&]() -> CStringW {
      CStringW strURI;
      if (zops::HasMetadata(pItem, zops::URI))
        strURI = CZItemAccess::GetString(pItem, zops::URI, static_cast<LONG>(ZNS_METADATA));
      CComPtr<IPortableDeviceValues> spValues = zwpd::NewValues();
      GUID guidFormat = GUID_NULL;
      GUID guidContentType = GUID_NULL;
      bool bIsDeviceObject = false;
      SetMetadataToObject(pItem, spValues, guidFormat, guidContentType, bIsDeviceObject);

      if (!bIsDeviceObject && !IsAcceptedType(GetObjectType(guidFormat, spValues, guidContentType))) {
        CheckDeviceConnected();
        KTHROW_ERROR(ZERR_NOT_ACCEPTED_TYPE);
      }

      if (strURI.IsEmpty()) {
        const CStringW strObjectId = GetObjectId(pItem);
        if (strObjectId.IsEmpty()) return CStringW();
        const bool bUpdated = SetPropertiesToObject(strObjectId, spValues);
        // What was read of the object before may no longer hold, also after a failed write.
        RemoveObjectFromCaches(strObjectId);
        return bUpdated ? strObjectId : CStringW();
      }

      const CStringW strParentId = GetTargetFolderObjectId(pItem, guidContentType);
      const CStringW strFileName = CZItemAccess::GetString(pItem, u"FileName", static_cast<LONG>(ZNS_DATASTORE));
      CStringW strExistingId;
      if (!strParentId.IsEmpty()) strExistingId = GetObjectIdByFile(strParentId, strFileName);
      // Whether it is the same object is decided on what the phone holds now: another
      // transfer object or host may have changed it since this one read it.
      if (!strExistingId.IsEmpty()) RemoveObjectFromCaches(strExistingId);

      if (!strExistingId.IsEmpty() && !m_bOverwrite) {
        if (ExistingObjectMatches(pItem, strExistingId)) {
          CZItemAccess::SetValue(pItem, zops::ITEM_STATUS, kp::zhost::kNsTransferEvent,
                                 CComVariant(static_cast<int>(TransferItemStatusOnDevice), VT_INT));
          return strExistingId;
        }
        ZTHROW_IF_FAILED(
            spValues->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, UniqueFileNameOnDevice(strParentId, strURI)));
      }

      // The PC file is opened (and read from, before it replaces the phone's copy) before
      // anything on the phone changes.
      CComPtr<IStream> spFile;
      const ULONGLONG nFileSize = OpenLocalFile(strURI, !strExistingId.IsEmpty() && m_bOverwrite, spFile);

      if (!strExistingId.IsEmpty() && m_bOverwrite) {
        SKFileInfo info;
        try {
          CKFileUtilities::GetFileInfo(strURI, info);
        } catch (const CKException& error) {
          CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
          ZOPS_THROW(ZERR_READ_FILE, error.GetFailureHRESULT(), strURI);
        }
        const std::vector<PROPERTYKEY> vecKeys{WPD_OBJECT_DATE_MODIFIED};
        CComPtr<IPortableDeviceValues> spExisting = GetObjectProperties(&vecKeys, strExistingId);
        const DATE dtOnDevice = spExisting ? ReadDateValue(spExisting, WPD_OBJECT_DATE_MODIFIED) : 0.0;
        WritePUOIDToItem(pItem, strExistingId);
        if (info.m_dtLastWrite - dtOnDevice <= UNCHANGED_DATE_DELTA) {
          CZItemAccess::SetValue(pItem, zops::ITEM_STATUS, kp::zhost::kNsTransferEvent,
                                 CComVariant(static_cast<int>(TransferItemStatusOnDevice), VT_INT));
          return strExistingId;
        }
        DeleteObject(strExistingId);
        RemoveObjectFromCaches(strExistingId);
      }

      if (strParentId.IsEmpty()) {
        CheckDeviceConnected();
        CKException error(ZERR_GET_PARENT, KFILE, __LINE__, kp_kfunction_);
        error.AddInfo(u"strParentObjectId", strParentId);
        error.AddInfo(u"strSerialNumber", GetSerialNumber());
        error.AddInfo(u"strFileName", strFileName);
        error.AddInfo(u"strObjectId", strExistingId);
        error.AddInfo(u"spItem", CZItemAccess::GetXML(pItem));
        throw error;
      }

      ZTHROW_IF_FAILED(spValues->SetStringValue(WPD_OBJECT_PARENT_ID, strParentId));
      ZTHROW_IF_FAILED(spValues->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, nFileSize));
      return CopyFileToDevice(pItem, spFile, spValues, strURI, nFileSize);
    };
    return ZWITH_INFOS(send, [&](CKException& error) { error.AddInfo(u"ItemXML", CZItemAccess::GetXML(pItem)); });
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransfer::OpenLocalFile(const CStringW& strURI, bool bProbe, CComPtr<IStream>& spFile) {
  KCATCH_BEGIN(u"CZMTPTransfer::OpenLocalFile")
    HRESULT hr = SHCreateStreamOnFileW(CKFileUtilities::GetUnicodePath(strURI), STGM_READ, &spFile);
    if (SUCCEEDED(hr) && bProbe) {
      // One byte read and given back: a file that opens but cannot be read fails here.
      BYTE byte = 0;
      ULONG nRead = 0;
      hr = spFile->Read(&byte, 1, &nRead);
      LARGE_INTEGER start{};
      if (SUCCEEDED(hr)) hr = spFile->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
      spFile.Release();
      ZOPS_THROW(ZERR_READ_FILE, hr, strURI);
    }
    STATSTG stat{};
    return SUCCEEDED(spFile->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::WritePUOIDToItem(IZItem* pItem, const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransfer::WritePUOIDToItem")
    const CComVariant varPUOID = zobj::TextValue(GetStringObjectProperty(WPD_OBJECT_PERSISTENT_UNIQUE_ID, strObjectId));
    CZMTPTransferUtils::SetProperty(WPD_OBJECT_PERSISTENT_UNIQUE_ID, varPUOID, pItem, m_vecObjectPropertyMap);
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::ExistingObjectMatches(IZItem* pItem, const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransfer::ExistingObjectMatches")
    const std::vector<PROPERTYKEY> vecKeys{WPD_AUDIO_BITRATE, WPD_OBJECT_NAME, WPD_MEDIA_GENRE, WPD_MEDIA_ARTIST,
                                           WPD_MUSIC_ALBUM};
    // An object whose properties cannot be read matches nothing: a copy goes beside it.
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
    ULONG nBitrate = 0;
    CStringW strName;
    CStringW strArtist;
    CStringW strAlbum;
    if (spValues) {
      nBitrate = ReadUI4Value(spValues, WPD_AUDIO_BITRATE);
      strName = StripExtension(ReadStringValue(spValues, WPD_OBJECT_NAME));
      strArtist = ReadStringValue(spValues, WPD_MEDIA_ARTIST);
      strAlbum = ReadStringValue(spValues, WPD_MUSIC_ALBUM);
    }
    const GUID guidContentType = CZMTPTransferUtils::GetContentType(pItem, m_vecObjectPropertyMap, CStringW());
    WritePUOIDToItem(pItem, strObjectId);
    const LONG nsMetadata = ZNS_METADATA;
    const CStringW strTitle = StripExtension(CZItemAccess::GetString(pItem, zops::TITLE, nsMetadata));
    const CStringW strItemArtist = CZItemAccess::GetString(pItem, u"Artist", nsMetadata);
    const CStringW strItemAlbum = CZItemAccess::GetString(pItem, u"Album", nsMetadata);
    const ULONG nItemBitrate = CZItemAccess::GetUInt(pItem, u"Bitrate", nsMetadata);
    return guidContentType == WPD_CONTENT_TYPE_AUDIO && strName == strTitle && strArtist == strItemArtist &&
           strAlbum == strItemAlbum && (nBitrate == 0 || nBitrate == nItemBitrate);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::UniqueFileNameOnDevice(const CStringW& strParentId, const CStringW& strURI) {
  KCATCH_BEGIN(u"CZMTPTransfer::UniqueFileNameOnDevice")
    const CStringW strFileName = CKFileUtilities::GetFilenameFromPath(strURI);
    CStringW strExtension = CKFileUtilities::GetFileExtension(strFileName);
    CStringW strBase = strFileName.Left(strFileName.GetLength() - strExtension.GetLength());
    for (int k = 1; k <= MAX_UNIQUE_NAME_TRIES; ++k) {
      const CStringW strCounter = u"[" + CKStringHelper::IntToString(k) + u"]";
      // The counter and the extension survive the cut to 90 characters; an extension that
      // leaves no room counts as part of the name.
      CStringW strStem = strBase;
      CStringW strTail = strExtension;
      if (strCounter.GetLength() + strTail.GetLength() >= MAX_FILE_NAME) {
        strStem = strFileName;
        strTail.Empty();
      }
      const CStringW strCandidate =
          zops::CutText(strStem, MAX_FILE_NAME - strCounter.GetLength() - strTail.GetLength()) + strCounter + strTail;
      if (GetObjectIdByFile(strParentId, strCandidate).IsEmpty()) return strCandidate;
    }
    KTHROW_ERROR(ZERR_CREATE_OBJECT);
  KCATCH_END_RETHROW
}

CZMTPTransfer::SChunkCopy CZMTPTransfer::CopyInChunks(IStream* pFrom, IStream* pTo, DWORD nOptimal, LONG nMethod,
                                                     ULONGLONG nSize, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::CopyInChunks")
    SChunkCopy result;
    const DWORD nChunk = zops::ChunkSize(nOptimal);
    CKBufMalloc buffer;
    buffer.Alloc(nChunk);
    if (!buffer.GetBuf()) KTHROW_HR(E_OUTOFMEMORY);
    ULONGLONG nNextReport = 0;
    while (!IsAborted()) {
      ULONG nRead = 0;
      result.hr = pFrom->Read(buffer.GetBuf(), nChunk, &nRead);
      if (FAILED(result.hr)) return result;
      nRead = std::min<ULONG>(nRead, nChunk);
      if (nRead == 0 || IsAborted()) break;
      ULONGLONG nWritten = 0;
      result.hr = zops::WriteAll(pTo, buffer.GetBuf(), nRead, nWritten);
      Done += nWritten;
      result.nCopied += nWritten;
      if (FAILED(result.hr)) {
        result.bWriteFailed = true;
        return result;
      }
      if (result.nCopied >= nNextReport) {
        DispatchProgressEvent(nMethod, result.nCopied, nSize, pItem);
        nNextReport = std::min(result.nCopied + nSize / 4, nSize);
      }
    }
    return result;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::CopyFileToDevice(IZItem* pItem, IStream* pFile, IPortableDeviceValues* pValues,
                                         const CStringW& strURI, ULONGLONG nFileSize) {
  KCATCH_BEGIN(u"CZMTPTransfer::CopyFileToDevice")
    CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
    CComPtr<IStream> spData;
    DWORD nOptimal = 0;
    const HRESULT hrCreate = spContent->CreateObjectWithPropertiesAndData(pValues, &spData, &nOptimal, nullptr);
    if (FAILED(hrCreate) || !spData) {
      spData.Release();
      CheckDeviceConnected();
      ZOPS_THROW(ZERR_CREATE_OBJECT, FAILED(hrCreate) ? hrCreate : E_POINTER);
    }
    CZUploadGuard guard(spData);
    DispatchProgressEvent(TransferOperationSend, 0, nFileSize, pItem);

    const SChunkCopy copy = CopyInChunks(pFile, spData, nOptimal, TransferOperationSend, nFileSize, pItem);
    const HRESULT hrCopy = copy.hr;
    if (copy.bWriteFailed && hrCopy == zops::DISK_FULL_RESULT) ZOPS_THROW(ZERR_DISK_FULL, hrCopy, strURI);
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
    if (FAILED(hrCopy)) {
      CheckDeviceConnected();
      ZOPS_THROW(ZERR_TRANSFER, hrCopy);
    }
    const HRESULT hrCommit = spData->Commit(STGC_DEFAULT);
    if (FAILED(hrCommit)) ZOPS_THROW(ZERR_COMMIT, hrCommit);
    guard.Committed();
    CComQIPtr<IPortableDeviceDataStream> spDataStream(spData);
    if (!spDataStream) KTHROW_HR(E_NOINTERFACE);
    LPWSTR pszObjectId = nullptr;
    ZTHROW_IF_FAILED(spDataStream->GetObjectID(&pszObjectId));
    const CStringW strObjectId = zwpd::TakeString(pszObjectId);
    WritePUOIDToItem(pItem, strObjectId);
    return strObjectId;
  KCATCH_END_RETHROW
}
