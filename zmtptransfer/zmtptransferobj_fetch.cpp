// CZMTPTransfer: the Fetch operation.  Each requested item names a device object; the object
// becomes a new host item with its metadata and mapped resources (album art) and, unless only
// metadata is wanted, a PC file in the fetch folder, copied chunk by chunk.  A PC file is
// always new (never one that was there before) and is removed again when its copy fails.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"
#include "zmtptransfer/zmtptransferobj_ops.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/ksystem.h>

#include <platform/com/shlwapi.h>
#include <platform/win32/fileapi.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>

namespace {

constexpr LONG FETCH_FLAG_METADATA_ONLY = 0x1;
// Names taken between the uniqueness test and the creation are tried again this often.
constexpr int MAX_CREATE_TRIES = 100;
constexpr HRESULT FILE_EXISTS_RESULT = static_cast<HRESULT>(0x80070050u);     // ERROR_FILE_EXISTS
constexpr HRESULT ALREADY_EXISTS_RESULT = static_cast<HRESULT>(0x800700B7u);  // ERROR_ALREADY_EXISTS

// The new PC file of a copy: removed again unless the copy completed.
class CZLocalFileGuard {
 public:
  CZLocalFileGuard() = default;
  ~CZLocalFileGuard() {
    if (m_strPath.IsEmpty()) return;
    m_spStream.Release();
    try {
      CKFileUtilities::DeleteFileW(m_strPath, false);
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_WARNING, u"%s\n", error.GetText());
    }
  }
  CZLocalFileGuard(const CZLocalFileGuard&) = delete;
  CZLocalFileGuard& operator=(const CZLocalFileGuard&) = delete;

  void Hold(const CStringW& strPath, IStream* pStream) {
    m_strPath = strPath;
    m_spStream = pStream;
  }
  IStream* Stream() const { return m_spStream; }
  // The file is complete: it stays, closed.
  void Keep() {
    m_spStream.Release();
    m_strPath.Empty();
  }

 private:
  CStringW m_strPath;
  CComPtr<IStream> m_spStream;
};

// Creates a new PC file in the folder, named after the phone's file name made safe and unique.
CStringW CreateLocalFile(const CStringW& strFolder, const CStringW& strFileName, CZLocalFileGuard& file) {
  KCATCH_BEGIN(u"CreateLocalFile")
    CKFileUtilities::BuildDirectory(strFolder);
    CStringW strName = strFileName;
    CKFileUtilities::ReplaceInvalidChars(strName, u"-");
    HRESULT hr = S_OK;
    CStringW strPath;
    for (int nTry = 0; nTry < MAX_CREATE_TRIES; ++nTry) {
      strPath = CKFileUtilities::ConcatPathname(strFolder, strName);
      CKFileUtilities::MakeFilenameUnique(strPath);
      // The phone names the file: whatever it sent, the file lies directly in the folder.
      if (!CKFileUtilities::IsPathDirectlyInFolder(strPath, strFolder)) {
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        break;
      }
      CComPtr<IStream> spStream;
      hr = SHCreateStreamOnFileEx(CKFileUtilities::GetUnicodePath(strPath), STGM_WRITE | STGM_SHARE_DENY_WRITE,
                                  FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, &spStream);
      if (SUCCEEDED(hr)) {
        file.Hold(strPath, spStream);
        return strPath;
      }
      if (hr != FILE_EXISTS_RESULT && hr != ALREADY_EXISTS_RESULT) break;
    }
    ZOPS_THROW(ZERR_CREATE_PC_FILE, hr, strPath);
  KCATCH_END_RETHROW
}

}  // namespace

HRESULT CZMTPTransfer::Fetch(IUnknown* piItems, VARIANT varFlags, IZEnum** ppResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::Fetch")
    StartItemsOperation(TransferOperationFetch, piItems, varFlags, ppResult);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

void CZMTPTransfer::FetchItems(IZEnum* pItems, LONG nFlags, IZEnum* pResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::FetchItems")
    if (!pItems) return;
    const LONG nCount = CZItemAccess::GetCount(pItems);
    const bool bMetadataOnly = (nFlags & FETCH_FLAG_METADATA_ONLY) != 0;
    if (nCount > 0) {
      Total = bMetadataOnly ? static_cast<ULONGLONG>(nCount) : GetTotalFileSize(pItems, true);
      Done = 0;
      TotalItemCount = static_cast<ULONGLONG>(nCount);
      DoneItemCount = 0;
      DispatchProgressEvent(TransferOperationFetch, 0, 0, nullptr);
    }
    for (LONG i = 0; i < nCount && !IsAborted(); ++i) {
      CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(pItems, i));
      if (!spItem) continue;
      const ULONGLONG nDoneBefore = Done;
      try {
        CComPtr<IZItem> spNewItem = FetchItem(spItem, bMetadataOnly);
        DispatchStatusEvent(TransferOperationFetch, TransferEventItemReceived, TransferItemStatusDone, spNewItem,
                            CStringW());
        if (!m_bAsynchronous && pResult) CZItemAccess::Add(pResult, CComQIPtr<IDispatch>(spNewItem));
      } catch (const CKException& error) {
        if (!EndsOnlyItem(error, {ZERR_TRANSFER.code, ZERR_GET_DATA_STREAM.code, ZERR_NO_FILENAME.code,
                                  ZERR_NO_SUCH_OBJECT.code, ZERR_NOT_ACCEPTED_TYPE.code}))
          throw;
        ReportItemFailure(TransferOperationFetch, TransferEventItemReceived, spItem, error);
        Done = bMetadataOnly ? Done + 1 : nDoneBefore + GetItemSize(spItem);
      }
    }
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::FindRequestedObject(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::FindRequestedObject")
    const CStringW strStorageId = CZItemAccess::GetString(pItem, zops::STORAGE_ID, kp::zhost::kNsTransferMtp);
    const CStringW strPUOID = CZItemAccess::GetString(pItem, zops::PUOID, kp::zhost::kNsTransferMtp);
    if (!strStorageId.IsEmpty() && !strPUOID.IsEmpty()) {
      const CStringW strPath = CZItemAccess::GetString(pItem, zops::STORAGE_PATH, kp::zhost::kNsTransferItem);
      return GetObjectIdByPUOID(strStorageId, strPath, strPUOID);
    }
    return GetObjectId(pItem);
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZMTPTransfer::FetchItem(IZItem* pItem, bool bMetadataOnly) {
  KCATCH_BEGIN(u"CZMTPTransfer::FetchItem")
    ++DoneItemCount;
    const CStringW strObjectId = FindRequestedObject(pItem);
    if (strObjectId.IsEmpty()) KTHROW_ERROR(ZERR_NO_SUCH_OBJECT);
    CComPtr<IPortableDeviceResources> spResources;
    ZTHROW_IF_FAILED(GetDeviceContentPtr()->Transfer(&spResources));
    if (!spResources) KTHROW_HR(E_POINTER);

    CComPtr<IZItem> spNewItem = CZItemAccess::CreateItem(m_classFactory);
    CStringW strFileName;
    if (CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&m_vecFetchKeys, strObjectId)) {
      if (!IsAcceptedType(GetObjectType(spValues))) KTHROW_ERROR(ZERR_NOT_ACCEPTED_TYPE);
      GetMetadataFromObject(spValues, spNewItem);
      strFileName = GetOriginalFilename(spValues);
    }

    CComPtr<IPortableDeviceKeyCollection> spKeys;
    if (SUCCEEDED(spResources->GetSupportedResources(strObjectId, &spKeys)) && spKeys) {
      DWORD nKeys = 0;
      if (FAILED(spKeys->GetCount(&nKeys))) nKeys = 0;
      for (DWORD k = 0; k < nKeys && !IsAborted(); ++k) {
        PROPERTYKEY key{};
        if (FAILED(spKeys->GetAt(k, &key)) || IsEqualPropertyKey(key, WPD_RESOURCE_DEFAULT)) continue;
        if (CZMTPTransferUtils::GetMatchingProperties(key, m_vecObjectPropertyMap).empty()) continue;
        CKBufSafeArray buffer;
        if (!GetResource(strObjectId, key, buffer)) continue;
        CComVariant varBytes;
        buffer.Detach(&varBytes);
        CZMTPTransferUtils::SetProperty(key, varBytes, spNewItem, m_vecObjectPropertyMap);
      }
    }
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);

    if (bMetadataOnly) {
      ++Done;
      DispatchProgressEvent(TransferOperationFetch, 0, 0, nullptr);
      return spNewItem;
    }
    if (strFileName.IsEmpty()) KTHROW_ERROR(ZERR_NO_FILENAME);
    CopyObjectToFile(spResources, strObjectId, strFileName, pItem, spNewItem);
    return spNewItem;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::CopyObjectToFile(IPortableDeviceResources* pResources, const CStringW& strObjectId,
                                     const CStringW& strFileName, IZItem* pItem, IZItem* pNewItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::CopyObjectToFile")
    CComPtr<IStream> spData;
    DWORD nOptimal = 0;
    const HRESULT hrStream = pResources->GetStream(strObjectId, WPD_RESOURCE_DEFAULT, STGM_READ, &nOptimal, &spData);
    if (FAILED(hrStream) || !spData)
      ZOPS_THROW(ZERR_GET_DATA_STREAM, FAILED(hrStream) ? hrStream : E_POINTER);
    const ULONGLONG nSize = GetItemSize(pItem);

    CZLocalFileGuard file;
    const CStringW strPath = CreateLocalFile(GetTempDir(), strFileName, file);
    CZItemAccess::SetString(pNewItem, zops::URI, static_cast<LONG>(ZNS_METADATA), strPath);
    CZItemAccess::SetValue(pNewItem, u"FileMissing", static_cast<LONG>(ZNS_DATASTORE), CComVariant(false));
    DispatchProgressEvent(TransferOperationFetch, 0, nSize, pNewItem);

    const SChunkCopy copy = CopyInChunks(spData, file.Stream(), nOptimal, TransferOperationFetch, nSize, pNewItem);
    if (FAILED(copy.hr)) ZOPS_THROW(ZERR_TRANSFER, copy.hr);
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
    // A phone that ends the data before the object's size has given a cut copy.
    if (copy.nCopied < nSize) ZOPS_THROW(ZERR_TRANSFER, STG_E_READFAULT);
    const HRESULT hrCommit = file.Stream()->Commit(STGC_DEFAULT);
    if (FAILED(hrCommit)) ZOPS_THROW(ZERR_TRANSFER, hrCommit, strPath);
    file.Keep();
  KCATCH_END_RETHROW
}
