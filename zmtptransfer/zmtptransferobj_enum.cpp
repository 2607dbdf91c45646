// CZMTPTransfer: the Enum operation.  The entry checks the host's filter and rebuilds it; the
// worker walks the phone's objects from the filter's start point, or asks the phone for what
// changed since the stored anchor, and gives one host item per object: in the result list of a
// synchronous call, as a status event for each object in both modes.
//
// The walk stays linear in the number of objects: two batches of property reads per object
// (the keys of the tests, then the fetch keys), folder names from the property cache, and
// the host's remote items read into maps once at the entry.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kvariant.h>

#include <platform/com/oleauto.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/systime.h>
#include <platform/win32/thread.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>
#include <limits>

namespace {

using kp::zhost::kNsRds;
using kp::zhost::kNsTransferItem;

// One second in DATE units (days).
constexpr double kOneSecond = 1.0 / 24.0 / 60.0 / 60.0;
// Object ids asked for at a time.
constexpr ULONG kEnumBatch = 10;
// Anchors from here up are no anchors (0xFFFFFFFF: the request failed).
constexpr DWORD kNoAnchor = 0x80000000;

// The keys every object is read with first: the type test, the filter and the shortcut.
const std::vector<PROPERTYKEY>& TestKeys() {
  static const std::vector<PROPERTYKEY> kKeys{WPD_OBJECT_CONTENT_TYPE,         WPD_OBJECT_FORMAT,
                                              WPD_OBJECT_ORIGINAL_FILE_NAME,   WPD_OBJECT_DATE_MODIFIED,
                                              WPD_OBJECT_PERSISTENT_UNIQUE_ID, WPD_MEDIA_DURATION};
  return kKeys;
}

// The host's element that hands over its remote items: an item, not a filter element, with the
// remote-item id.
bool IsRemoteItem(const VARIANT& varElement) {
  if (CZItemAccess::AsProperties(varElement)) return false;
  CComPtr<IZItem> spItem = CZItemAccess::AsItem(varElement);
  return spItem && CZItemAccess::GetID(spItem).CompareNoCase(MTP_RDSINFO_GUID) == 0;
}

// A filter element: a property collection of "EnumOperand" 1 to 4 and one criterion.
bool IsValidFilterElement(IZProperties* pElement) {
  if (!pElement || CZItemAccess::GetCount(pElement) != 2) return false;
  const CComVariant varOperand = CZItemAccess::GetValue(pElement, u"EnumOperand", CStringW(kNsTransferItem));
  if (!CKVariant::IsInteger(varOperand)) return false;
  const LONGLONG nOperand = CKVariant::ToInt(varOperand);
  return nOperand >= 1 && nOperand <= 4;
}

// A new filter element with the element's properties in its order.
CComPtr<IZProperties> CopyFilterElement(CKCOMClassFactory& factory, IZProperties* pElement) {
  CComPtr<IZProperties> spCopy = CZItemAccess::CreateFilter(factory);
  for (const CZItemAccess::Property& property : CZItemAccess::GetAllProperties(pElement))
    CZItemAccess::AddValue(spCopy, property.strName, property.strNamespace, property.varValue);
  return spCopy;
}

double ToDouble(const VARIANT& var) {
  CComVariant varDouble;
  if (FAILED(VariantChangeType(&varDouble, &var, 0, VT_R8))) return std::numeric_limits<double>::quiet_NaN();
  return varDouble.dblVal;
}

}  // namespace

HRESULT CZMTPTransfer::Enum(VARIANT varFlags, VARIANT varFilter, IZEnum** ppResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::Enum")
    CKLockHolder holder(m_lockObject);
    LARGE_INTEGER liStart{};
    QueryPerformanceCounter(&liStart);
    UpdateAcceptedTypesIfNecessary();
    CheckIsInitialized();
    CZBusyClaim claim(*this);
    // Only now: a running asynchronous worker still uses the cache and the remote items.
    ResetCache();
    m_mapRemoteItems.clear();
    m_mapRemoteDurations.clear();

    const LONG nFlags = ReadFlags(varFlags);
    m_nEnumFlags = nFlags & 0xFFFFFF;
    m_bRemoteMode = (nFlags & EnumRemoteItems) != 0;
    m_spFilter.Release();
    SetEnumFilter(varFilter);

    StartOperation(claim, TransferOperationEnum, nullptr, varFlags, ppResult);

    LARGE_INTEGER liNow{};
    LARGE_INTEGER liFrequency{};
    QueryPerformanceCounter(&liNow);
    QueryPerformanceFrequency(&liFrequency);
    if (liFrequency.QuadPart != 0) {
      CStringW strLine;
      strLine.Format(u"==TIMER==\t%s\t%.8f\tms\n", u"Enum Took",
                     static_cast<double>(liNow.QuadPart - liStart.QuadPart) * 1000.0 /
                         static_cast<double>(liFrequency.QuadPart));
      OutputDebugStringW(strLine);
    }
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

void CZMTPTransfer::SetEnumFilter(const VARIANT& varFilter) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetEnumFilter")
    // Nothing, a null, an empty object, or an argument left out: no filter.
    if (varFilter.vt == VT_EMPTY || varFilter.vt == VT_NULL || CKVariant::IsMissing(varFilter)) return;
    const VARTYPE vtObject = varFilter.vt & ~VT_BYREF;
    if (vtObject != VT_DISPATCH && vtObject != VT_UNKNOWN) KTHROW_ERROR(ZERR_INVALID_FILTER);
    IUnknown* pObject = (varFilter.vt & VT_BYREF) ? (varFilter.ppunkVal ? *varFilter.ppunkVal : nullptr)
                                                   : varFilter.punkVal;
    if (!pObject) return;
    CComPtr<IZEnum> spList;
    CComPtr<IZProperties> spSingle;
    HRESULT hr = pObject->QueryInterface(&spList);
    if (FAILED(hr) && hr != E_NOINTERFACE) KTHROW_HR(hr);
    hr = pObject->QueryInterface(&spSingle);
    if (FAILED(hr) && hr != E_NOINTERFACE) KTHROW_HR(hr);

    if (spList) {
      // Everything is checked before the host's objects are touched: a refused filter leaves
      // them as they were.
      const LONG nCount = CZItemAccess::GetCount(spList);
      LONG nRemoteIndex = -1;
      std::vector<CComPtr<IZProperties>> vecElements;
      for (LONG i = 0; i < nCount; ++i) {
        const CComVariant varElement = CZItemAccess::GetElement(spList, i);
        if (m_bRemoteMode && IsRemoteItem(varElement)) {
          if (nRemoteIndex < 0) nRemoteIndex = i;
          continue;
        }
        CComPtr<IZProperties> spElement = CZItemAccess::AsProperties(varElement);
        if (!IsValidFilterElement(spElement)) KTHROW_ERROR(ZERR_INVALID_FILTER);
        vecElements.push_back(spElement);
      }
      if (nRemoteIndex >= 0) {
        ReadRemoteItems(CZItemAccess::AsItem(CZItemAccess::GetElement(spList, nRemoteIndex)));
        CZItemAccess::Remove(spList, nRemoteIndex);
      }
      if (m_bRemoteMode && vecElements.empty()) {
        // Remote items alone: no filter.
        if (CZItemAccess::GetCount(spList) == 0) CZItemAccess::Clear(spList);
        return;
      }
      CComPtr<IZEnum> spFilter = CZItemAccess::CreateList(m_classFactory);
      for (const CComPtr<IZProperties>& spElement : vecElements)
        CZItemAccess::Add(spFilter, CopyFilterElement(m_classFactory, spElement));
      m_spFilter = spFilter;
      return;
    }
    if (!IsValidFilterElement(spSingle)) KTHROW_ERROR(ZERR_INVALID_FILTER);
    // In remote-item mode a filter is only ever a list.
    if (!m_bRemoteMode) m_spFilter = CopyFilterElement(m_classFactory, spSingle);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::ReadRemoteItems(IZItem* pRemoteItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::ReadRemoteItems")
    // The host's own list: the worker empties it at the end of the operation.
    CComPtr<IZEnum> spRemoteItems = CZItemAccess::GetList(pRemoteItem, u"RDSItemInfo", kNsTransferItem);
    if (!spRemoteItems) KTHROW_HR(E_POINTER);
    const LONG nCount = CZItemAccess::GetCount(spRemoteItems);
    for (LONG i = 0; i < nCount; ++i) {
      CComPtr<IZItem> spItem = CZItemAccess::AsItem(CZItemAccess::GetElement(spRemoteItems, i));
      if (!spItem) continue;
      const CStringW strRemoteId = CZItemAccess::GetString(spItem, u"RemoteID", kNsRds);
      CComVariant varDate;
      const CComVariant varModified = CZItemAccess::GetValue(spItem, u"LastModifiedDate", ZNS_METADATA);
      const HRESULT hr = VariantChangeType(&varDate, &varModified, 0, VT_DATE);
      if (FAILED(hr)) KTHROW_HR(hr);
      // A later item of the same PUOID gives the date, the first one the duration.
      m_mapRemoteItems[strRemoteId] = varDate.date;
      m_mapRemoteDurations.try_emplace(strRemoteId, ToDouble(CZItemAccess::GetValue(spItem, u"Duration", ZNS_METADATA)));
    }
    m_spRemoteItems = spRemoteItems;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::EnumItems(IZEnum* pResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::EnumItems")
    if (!m_bAsynchronous && !pResult) return;
    m_bEnumUnreadObject = false;
    if (m_nEnumFlags & (EnumChanged | EnumDeleted | EnumAcquired)) {
      EnumChangedItems(pResult, m_nEnumFlags);
    } else {
      const bool bRecursive = (m_nEnumFlags & EnumNotRecursive) == 0;
      CComPtr<IPortableDeviceContent> spContent;
      auto walk = [&](const CStringW& strStartId) {
        if (strStartId.IsEmpty()) return;
        if (!spContent) spContent = GetDeviceContentPtr();
        EnumObjectsInDevice(strStartId, spContent, pResult, bRecursive);
      };

      CStringW strStartId = WPD_DEVICE_OBJECT_ID;
      if (m_spFilter && (m_nEnumFlags & EnumExcludeFolders)) {
        m_vecExcludedFolderIds.clear();
        const std::vector<CStringW> vecPaths = CollectStoragePaths(m_spFilter);
        for (const CStringW& strStorageId : GetStorageObjectIds()) {
          for (const CStringW& strPath : vecPaths) {
            const CStringW strFolderId = GetFolderIdByPath(strStorageId, strPath, false);
            if (!strFolderId.IsEmpty()) m_vecExcludedFolderIds.push_back(strFolderId);
          }
        }
        // No other criterion applies.
        CComPtr<IZEnum> spList;
        m_spFilter.QueryInterface(&spList);
        if (!spList) KTHROW_HR(E_POINTER);
        CZItemAccess::Clear(spList);
        m_spFilter.Release();
      } else if (m_spFilter) {
        CStringW strObjectId, strPUOID, strStorageId;
        std::vector<CStringW> vecPaths;
        if (GetFromFilter(FilterStartObjectId, m_spFilter, strObjectId) && !strObjectId.IsEmpty()) {
          strStartId = strObjectId;
          m_spFilter = RemoveFromFilter(FilterStartObjectId, m_spFilter);
        } else if (GetFromFilter(FilterStartPUOID, m_spFilter, strPUOID) && !strPUOID.IsEmpty()) {
          strStartId = GetObjectId(strPUOID, CStringW());
          m_spFilter = RemoveFromFilter(FilterStartPUOID, m_spFilter);
        } else {
          const bool bPaths = GetFromFilter2(m_spFilter, vecPaths);
          const bool bStorage = GetFromFilter(FilterStartStorageId, m_spFilter, strStorageId) && !strStorageId.IsEmpty();
          if (bPaths && bStorage) {
            // The first path of the filter names the folder.
            strStartId = GetFolderIdByPath(strStorageId, vecPaths.front(), false);
            m_spFilter = RemoveFromFilter(FilterStartStorageId, m_spFilter);
            m_spFilter = RemoveFromFilter(FilterStartStoragePath, m_spFilter);
          } else if (bStorage) {
            strStartId.Empty();
            if (IsStorageObject(strStorageId)) {
              strStartId = strStorageId;
              m_spFilter = RemoveFromFilter(FilterStartStorageId, m_spFilter);
            }
          } else if (bPaths) {
            // Top-level folders of each storage named exactly like a path.
            strStartId.Empty();
            const DWORD dwStart = GetTickCount();
            m_spFilter = RemoveFromFilter(FilterStartStoragePath, m_spFilter);
            for (const CStringW& strStorage : GetStorageObjectIds()) {
              CZFolderMap mapFolders;
              GetFolderIds(strStorage, mapFolders, 0);
              for (const CStringW& strPath : vecPaths) {
                auto [itFirst, itEnd] = mapFolders.equal_range(strPath);
                for (auto it = itFirst; it != itEnd; ++it) {
                  const int nSlash = it->second.ReverseFind(u'/');
                  walk(nSlash < 0 ? it->second : it->second.Mid(nSlash + 1));
                }
              }
            }
            CStringW strLine;
            strLine.Format(u"All Done **************************** %d ms\n", static_cast<int>(GetTickCount() - dwStart));
            OutputDebugStringW(strLine);
          }
        }
      }
      walk(strStartId);
      m_spFilter.Release();
    }
    // Objects that could not be read may mean that the phone has gone.
    if (m_bEnumUnreadObject && !IsAborted()) CheckDeviceConnected();
    if (IsAborted()) KTHROW_ERROR(ZERR_ABORTED);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::EnumObjectsInDevice(const CStringW& strObjectId, IPortableDeviceContent* pContent, IZEnum* pList,
                                        bool bRecursive) {
  KCATCH_BEGIN(u"CZMTPTransfer::EnumObjectsInDevice")
    if (IsAborted() || strObjectId.IsEmpty() || !pContent) return;
    auto excluded = [this](const CStringW& strId) {
      return (m_nEnumFlags & EnumExcludeFolders) != 0 &&
             std::find(m_vecExcludedFolderIds.begin(), m_vecExcludedFolderIds.end(), strId) !=
                 m_vecExcludedFolderIds.end();
    };
    if (excluded(strObjectId)) return;
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] '%s' recursive=%d items=%d", ZLOGPOS, strObjectId,
                   static_cast<int>(bRecursive), pList ? static_cast<int>(CZItemAccess::GetCount(pList)) : 0);

    HandleEnumeratedObject(strObjectId, pList);

    CComPtr<IEnumPortableDeviceObjectIDs> spEnum;
    HRESULT hr = pContent->EnumObjects(0, strObjectId, nullptr, &spEnum);
    if (hr != S_OK || !spEnum) {
      if (FAILED(hr)) CheckDeviceConnected();
      return;
    }
    LPWSTR apszIds[kEnumBatch] = {};
    std::vector<CStringW> vecIds;
    while (hr == S_OK && !IsAborted()) {
      ULONG nFetched = 0;
      hr = spEnum->Next(kEnumBatch, apszIds, &nFetched);
      CKLogging::Log(KLOG_INFO,
                     u"CZMTPTransfer::EnumObjectsInDevice called IEnumPortableDeviceObjectIDs::Next(...) "
                     u"strObjectId=%s fetched=%d/%d hr=0x%08x",
                     strObjectId, static_cast<int>(nFetched), static_cast<int>(kEnumBatch), hr);
      if (FAILED(hr)) {
        CheckDeviceConnected();
        break;
      }
      // Never trusted beyond the batch; every id given is freed before anything else runs.
      nFetched = std::min(nFetched, kEnumBatch);
      vecIds.clear();
      for (ULONG i = 0; i < nFetched; ++i) {
        vecIds.push_back(zwpd::TakeString(apszIds[i]));
        apszIds[i] = nullptr;
      }
      for (const CStringW& strChildId : vecIds) {
        // Also between the children of one batch: an aborted walk gives nothing more.
        if (IsAborted()) break;
        if (excluded(strChildId)) continue;
        try {
          if (bRecursive || strObjectId == WPD_DEVICE_OBJECT_ID)
            EnumObjectsInDevice(strChildId, pContent, pList, bRecursive);
          else
            HandleEnumeratedObject(strChildId, pList);
        } catch (const CKException& error) {
          // A phone that went away ends the walk at every level at once.
          if (error.HasErrorCode(ZERR_DEVICE_DISCONNECTED.code)) throw;
          CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
          CheckDeviceConnected();
        }
      }
      if (nFetched == 0) break;
    }
  KCATCH_END_RETHROW
}

void CZMTPTransfer::HandleEnumeratedObject(const CStringW& strObjectId, IZEnum* pList) {
  KCATCH_BEGIN(u"CZMTPTransfer::HandleEnumeratedObject")
    ZTIMER(u"");
    CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] %s items=%d", ZLOGPOS, strObjectId,
                   pList ? static_cast<int>(CZItemAccess::GetCount(pList)) : 0);
    if (m_spFilter && !CheckFilter(strObjectId, m_spFilter)) return;
    CComPtr<IPortableDeviceValues> spTestValues = GetObjectProperties(&TestKeys(), strObjectId);
    if (!spTestValues) {
      m_bEnumUnreadObject = true;
      return;
    }
    if (!IsEnumeratedType(spTestValues)) return;

    CComPtr<IZItem> spItem = CZItemAccess::CreateItem(m_classFactory);
    if (m_bRemoteMode) {
      const GUID guidContentType = ReadGuidValue(spTestValues, WPD_OBJECT_CONTENT_TYPE);
      const CStringW strPUOID = ReadStringValue(spTestValues, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
      if (guidContentType != WPD_CONTENT_TYPE_PLAYLIST && !strPUOID.IsEmpty()) {
        const CStringW strPnPId = GetPnPId();
        m_mapPUOIDToObjectId[strPnPId][strPUOID] = strObjectId;
        const DATE dateDevice = ReadDateValue(spTestValues, WPD_OBJECT_DATE_MODIFIED);
        if (CKLogging::IsDebuggingLevel())
          CKLogging::Log(KLOG_DEBUG, u"%s [%s : %d] %s\t%s\t%s\t%5.10f\t%s", ZLOGPOS, strPnPId, strPUOID, strObjectId,
                         dateDevice, ReadStringValue(spTestValues, WPD_OBJECT_ORIGINAL_FILE_NAME));
        ULONGLONG nDuration = 0;
        if (FAILED(spTestValues->GetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION, &nDuration))) nDuration = 0;
        auto itDate = m_mapRemoteItems.find(strPUOID);
        auto itDuration = m_mapRemoteDurations.find(strPUOID);
        // Unchanged since the host had it: a bare reference, without its metadata.  A phone
        // date older than the host's by any amount counts as unchanged.
        if (itDate != m_mapRemoteItems.end() && dateDevice - itDate->second <= kOneSecond &&
            itDuration != m_mapRemoteDurations.end() && itDuration->second == static_cast<double>(nDuration)) {
          CZItemAccess::SetString(spItem, u"RemoteID", kNsRds, strPUOID);
          if (pList)
            CZItemAccess::Add(pList, spItem);
          else if (m_bAsynchronous)
            DispatchStatusEvent(TransferOperationEnum, TransferEventItemReceived, TransferItemStatusDone, spItem,
                                CStringW());
          return;
        }
      }
    }

    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&m_vecFetchKeys, strObjectId);
    if (!spValues) {
      m_bEnumUnreadObject = true;
      return;
    }
    GetMetadataFromObject(spValues, spItem);
    if (CZItemAccess::GetCount(CZItemAccess::GetProperties(spItem)) == 0) return;
    DispatchStatusEvent(TransferOperationEnum, TransferEventItemReceived, TransferItemStatusDone, spItem, CStringW());
    if (!m_bAsynchronous && pList) CZItemAccess::Add(pList, spItem);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::EnumChangedItems(IZEnum* pList, LONG nFlags) {
  KCATCH_BEGIN(u"CZMTPTransfer::EnumChangedItems")
    // Both requests ask since the anchor the host last saw; the phone's latest answer is kept.
    const DWORD dwAnchor = m_dwChangeAnchor;
    auto handle = [&](const std::vector<CStringW>& vecPUOIDs) {
      for (const CStringW& strPUOID : vecPUOIDs) {
        const CStringW strObjectId = GetObjectId(strPUOID, CStringW());
        if (!strObjectId.IsEmpty()) HandleEnumeratedObject(strObjectId, pList);
      }
    };
    if (nFlags & (EnumChanged | EnumDeleted)) {
      std::vector<CStringW> vecChanged, vecDeleted;
      const DWORD dwNewAnchor = GetChangedObjects(vecChanged, vecDeleted, dwAnchor);
      const bool bAnswered = dwNewAnchor < kNoAnchor;
      if (bAnswered) m_dwChangeAnchor = dwNewAnchor;
      if (IsAborted()) return;
      if (bAnswered && (nFlags & EnumChanged)) handle(vecChanged);
      if (bAnswered && (nFlags & EnumDeleted) && !vecDeleted.empty()) {
        const CZPropertyMap rows =
            CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_PERSISTENT_UNIQUE_ID, m_vecObjectPropertyMap);
        if (!rows.empty() && !rows.front().strName.IsEmpty() && !rows.front().strNamespace.IsEmpty()) {
          for (const CStringW& strPUOID : vecDeleted) {
            CComPtr<IZItem> spItem = CZItemAccess::CreateItem(m_classFactory);
            CZItemAccess::SetString(spItem, rows.front().strName, rows.front().strNamespace, strPUOID);
            if (m_bAsynchronous)
              DispatchStatusEvent(TransferOperationEnum, TransferEventItemReceived, TransferItemStatusDone, spItem,
                                  CStringW());
            else if (pList)
              CZItemAccess::Add(pList, spItem);
          }
        }
      }
    }
    if (IsAborted()) return;
    if (nFlags & EnumAcquired) {
      std::vector<CStringW> vecAcquired;
      const DWORD dwNewAnchor = GetAcquiredObjects(vecAcquired, dwAnchor);
      const bool bAnswered = dwNewAnchor < kNoAnchor;
      if (bAnswered) m_dwChangeAnchor = dwNewAnchor;
      if (IsAborted()) return;
      if (bAnswered) handle(vecAcquired);
    }
  KCATCH_END_RETHROW
}
