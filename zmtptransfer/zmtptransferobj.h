// CZMTPTransfer: the transfer object, one per connected phone.  The host reaches it through
// IZTransferInfo, IZTransfer, IZEventControl, IZMTPTransferInit and its connection point; it
// wraps the phone (CZMTPTransferWPDBase), runs one operation at a time on its worker thread
// (CKWorkerThreadHost) and tells the host what happens through events (CZEventDispatcher).
//
// Definitions by concern: zmtptransferobj.cpp (construction, initialisation, the device
// access interface, teardown), zmtptransferobj_info.cpp (information, configuration,
// accepted and content types), zmtptransferobj_events.cpp (the events and the WPD
// callbacks), zmtptransferobj_operation.cpp (busy and aborted flags, the operation frame,
// the worker, Abort, the failure rules), and one file per operation (_enum, _send, _fetch,
// _delete); the enumeration's object metadata and filters are in _metadata and _filter.
//
// Locks:
// - m_lockObject, the object lock: Init, SetPortableDevice and the other IZMTPTransferInit
//   methods, FlushEvents, get_Configuration, IsSupported, WaitForObjectLock, the four
//   operation entries (a synchronous one including its wait), and WPD's event callback.  A
//   holder never waits for WPD's event thread: devices are unregistered and let go of
//   outside it.
// - m_lockBusy and m_lockAborted: one flag each, never both at once.
// - m_lockConfig: the configuration item reference and the accepted types, held only while
//   they are read or replaced, never during a call to the phone.
#pragma once

#include <kutilitylib/kcomclassfactory.h>
#include <kutilitylib/kevent.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/klock.h>
#include <kutilitylib/kworkerthreadhost.h>

#include <zevent/zeventdispatcher.h>

#include "zmtptransfer/zmtptransferlib.h"
#include "zmtptransfer/zmtptransferutils.h"
#include "zmtptransfer/zmtptransferwpdbase.h"

#include <platform/atl/atlbase.h>
#include <platform/atl/atlcom.h>
#include <platform/atl/atlcomptr.h>
#include <platform/atl/atldispatch.h>
#include <platform/atl/atlfactory.h>
#include <platform/atl/atlstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/zhost/ztransfer.h>
#include <platform/zhost/zitems.h>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

// The operation codes; also the "Method" of every event.
enum TransferOperation : LONG {
  TransferOperationNone = 0,
  TransferOperationSend = 1,
  TransferOperationEnum = 2,
  TransferOperationFetch = 3,
  TransferOperationDelete = 4
};

// "EventType" of the events.
enum TransferEventType : LONG {
  TransferEventCompleted = 1,
  TransferEventProgress = 2,
  TransferEventError = 3,
  TransferEventAborted = 4,
  TransferEventItemSent = 5,
  TransferEventItemReceived = 6,
  TransferEventItemDeleted = 7
};

// "ItemStatus" of the status events; 0 means none and is never written.
enum TransferItemStatus : LONG {
  TransferItemStatusNone = 0,
  TransferItemStatusDone = 1,
  TransferItemStatusFailed = 2,
  TransferItemStatusOnDevice = 4
};

// "DeviceEvent" of the device events.
enum DeviceEventType : LONG { DeviceEventArrival = 1, DeviceEventRemoval = 2, DeviceEventReset = 3 };

// The flag of an entry's flags value that asks for an asynchronous call.
inline constexpr LONG MTP_FLAG_ASYNCHRONOUS = 0x01000000;

// The pending operation: what the entry hands to the worker thread.
struct SZWorkerOperation {
  LONG op = TransferOperationNone;
  // The host's item list (Send, Fetch, Delete).
  CComPtr<IUnknown> items;
  // The result list of a synchronous Enum or Fetch.
  CComPtr<IUnknown> param;
  // The whole flags value, the asynchronous bit included.
  LONG flags = 0;

  void Set(LONG nOp, IUnknown* pItems, IUnknown* pParam, LONG nFlags);
};

// Send record lists key: item property name and namespace.
using CZSendPropertyKey = std::pair<CStringW, CStringW>;

class ATL_NO_VTABLE CZMTPTransfer
    : public ISupportErrorInfo,
      public IDispatchImpl<IZMTPTransfer, &IID_IZMTPTransfer, &LIBID_ZMTPTransferLib, 1, 0>,
      public CZEventDispatcher<CZMTPTransfer>,
      public IZTransferInfo,
      public IZTransfer,
      public CKWorkerThreadHost,
      public CZMTPTransferWPDBase,
      public IPortableDevicePropertiesBulkCallback,
      public IPortableDeviceEventCallback,
      public IZEventControl,
      public IZMTPTransferInit,
      public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CZMTPTransfer, &CLSID_ZMTPTransfer> {
 public:
  static constexpr char16_t kEventSourceName[] = u"CZMTPTransfer";

  CZMTPTransfer();
  ~CZMTPTransfer() override;

  DECLARE_REGISTRY_RESOURCEID(103)
  // A reference held for the life of FinalConstruct, whose release is no last Release.
  void InternalFinalConstructAddRef() { InternalAddRef(); }
  void InternalFinalConstructRelease() { CComObjectRootEx<CComMultiThreadModel>::InternalRelease(); }

  BEGIN_COM_MAP(CZMTPTransfer)
  COM_INTERFACE_ENTRY(IZMTPTransfer)
  COM_INTERFACE_ENTRY2(IDispatch, IZMTPTransfer)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IZTransferInfo)
  COM_INTERFACE_ENTRY(IZTransfer)
  COM_INTERFACE_ENTRY(IZEventControl)
  COM_INTERFACE_ENTRY(IZMTPTransferInit)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();
  // The last reference: the inner callback lets go of this object before any destructor
  // runs, so a WPD callback in flight never calls into an object being torn down.
  ULONG InternalRelease() {
    const ULONG nRefs = CComObjectRootEx<CComMultiThreadModel>::InternalRelease();
    if (nRefs == 0) DetachInnerCallback();
    return nRefs;
  }
  // Detaches the inner callback, waiting for a forward in flight; never fails.
  void DetachInnerCallback() noexcept;

  // ---- ISupportErrorInfo ----
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IZMTPTransfer ----
  HRESULT STDMETHODCALLTYPE Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) override;

  // ---- IZTransferInfo ----
  HRESULT STDMETHODCALLTYPE get_Configuration(IZItem** ppConfig) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* pstrName) override;
  HRESULT STDMETHODCALLTYPE get_Type(BSTR* pstrType) override;
  HRESULT STDMETHODCALLTYPE get_UID(BSTR* pstrUID) override;
  HRESULT STDMETHODCALLTYPE get_AcceptedTypes(VARIANT* pvarTypes) override;

  // ---- IZTransfer ----
  HRESULT STDMETHODCALLTYPE Send(IUnknown* piItems, VARIANT varFlags) override;
  HRESULT STDMETHODCALLTYPE Enum(VARIANT varFlags, VARIANT varFilter, IZEnum** ppResult) override;
  HRESULT STDMETHODCALLTYPE Fetch(IUnknown* piItems, VARIANT varFlags, IZEnum** ppResult) override;
  HRESULT STDMETHODCALLTYPE Delete(IUnknown* piItems, VARIANT varFlags) override;
  HRESULT STDMETHODCALLTYPE Abort(VARIANT varReserved) override;
  HRESULT STDMETHODCALLTYPE IgnoredRequest(LONG nReserved) override;
  HRESULT STDMETHODCALLTYPE IsSupported(LONG nCode, VARIANT_BOOL* pbSupported) override;
  HRESULT STDMETHODCALLTYPE UnsupportedRequest(LONG a, LONG b, LONG c, LONG d, LONG e) override;
  HRESULT STDMETHODCALLTYPE WaitForObjectLock(LONG nReserved) override;

  // ---- IPortableDevicePropertiesBulkCallback (reached only through the inner callback) ----
  HRESULT STDMETHODCALLTYPE OnStart(REFGUID pContext) override;
  HRESULT STDMETHODCALLTYPE OnProgress(REFGUID pContext, IPortableDeviceValuesCollection* pResults) override;
  HRESULT STDMETHODCALLTYPE OnEnd(REFGUID pContext, HRESULT hrStatus) override;

  // ---- IPortableDeviceEventCallback (reached only through the inner callback) ----
  HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* pEventParameters) override;

  // ---- IZEventControl ----
  HRESULT STDMETHODCALLTYPE FlushEvents(VARIANT varTimeout, VARIANT_BOOL* pbResult) override;
  using CZEventDispatcher<CZMTPTransfer>::FlushEvents;

  // ---- IZMTPTransferInit ----
  HRESULT STDMETHODCALLTYPE GetDevicePnPID(BSTR* pstrPnPID) override;
  HRESULT STDMETHODCALLTYPE GetPortableDeviceValues(IUnknown** ppiPortableDeviceValues) override;
  HRESULT STDMETHODCALLTYPE GetPortableDevice(IUnknown** ppiPortableDevice) override;
  HRESULT STDMETHODCALLTYPE SetPortableDevice(IUnknown* piPortableDevice) override;

 protected:
  // Clears the busy flag when it goes out of scope, unless the asynchronous worker took it
  // over.  An entry builds it right after its checks and before it resets any state that a
  // running worker reads (caches, record lists, remote items), then calls StartOperation:
  //
  //   CKLockHolder holder(m_lockObject);
  //   CheckIsInitialized();
  //   UpdateAcceptedTypesIfNecessary();
  //   CZBusyClaim claim(*this);        // 59008 while another operation runs
  //   ... reset and prepare ...
  //   StartOperation(claim, TransferOperationDelete, piItems, varFlags, nullptr);
  class CZBusyClaim {
   public:
    // ClaimBusy: 59008 while another operation is busy.
    explicit CZBusyClaim(CZMTPTransfer& owner);
    ~CZBusyClaim();
    CZBusyClaim(const CZBusyClaim&) = delete;
    CZBusyClaim& operator=(const CZBusyClaim&) = delete;
    // From now on the worker clears the flag.
    void HandOver() { m_bHeld = false; }

   private:
    CZMTPTransfer& m_owner;
    bool m_bHeld = true;
  };

  // What an event names as its source and mode; the worker keeps its own copy for the
  // events it sends after it let go of the busy flag.
  struct SZEventSource {
    CStringW strSerialNumber;
    CStringW strPnPID;
    bool bAsynchronous = false;
  };

  // ---- lifecycle ----
  void Clear();
  // pDevice NULL: only the configuration is copied and the PnP id kept.
  void InitInternal(IUnknown* pDevice, IZItem* pConfig, const CStringW& strPnPID);
  CStringW GetDefaultTargetStorageId();
  // Init and SetPortableDevice: refused while an operation is busy; the device held before
  // is unregistered and let go of outside the object lock.
  void AttachDevice(IUnknown* pDevice, IZItem* pConfig, const CStringW& strPnPID, bool bInit);
  // The configuration item as held now (NULL before Init).
  CComPtr<IZItem> GetConfig() const;
  void SetConfig(IZItem* pConfig);

  // ---- information and accepted types ----
  void UpdateAcceptedTypesIfNecessary();
  bool IsAcceptedType(const CStringW& strType);
  std::vector<CStringW> GetAcceptedTypes() const;
  CComPtr<IZItem> GetDeviceProperties();
  // A configuration text (namespace 34) as a new BSTR; empty without the item or the key.
  void CopyConfigText(const char16_t* pszKey, BSTR* pstrResult);

  // ---- content types and device formats ----
  void SetContentTypesSupportedByTransfer();
  bool IsContentTypeSupportedByTransfer(REFGUID guidContentType) const;
  void AddDeviceSupportedFormats(std::vector<CStringW>& vecTypes, REFGUID guidContentType);
  bool IsPlaylistItem(IZItem* pItem);

  // ---- events ----
  void DispatchStatusEvent(LONG nMethod, LONG nEventType, LONG nItemStatus, IZItem* pItem, const CStringW& strErrorXML);
  void DispatchErrorEvent(LONG nMethod, const CStringW& strErrorXML);
  void DispatchDeviceEvent(LONG nDeviceEvent);
  void DispatchProgressEvent(LONG nMethod, ULONGLONG nDoneItem, ULONGLONG nTotalItem, IZItem* pItem);
  SZEventSource CurrentEventSource() const;
  CComPtr<IZItem> NewEventItem();
  void DispatchStatusEvent(const SZEventSource& source, LONG nMethod, LONG nEventType, LONG nItemStatus,
                           IZItem* pItem, const CStringW& strErrorXML);
  void DispatchErrorEvent(const SZEventSource& source, LONG nMethod, const CStringW& strErrorXML);

  // ---- operation model ----
  bool IsBusy();
  void SetBusy(bool bBusy);
  void ClaimBusy();
  bool IsAborted();
  void SetAborted(bool bAborted);
  // Steps after the busy claim of every entry: the flags, the result list of a synchronous
  // Enum or Fetch (ppResult not NULL), the operation record, the worker; a synchronous call
  // waits and hands over the outcome.
  void StartOperation(CZBusyClaim& claim, LONG nOperation, IUnknown* pItems, const VARIANT& varFlags,
                      IZEnum** ppResult);
  void WorkerProc(void* pArg) override;
  // The flags of an entry's VARIANT: its integer, else 0.
  static LONG ReadFlags(const VARIANT& varFlags);

  // The disconnection check after a failed device action: drops the cached interfaces and
  // the property cache, waits 1000 ms and asks the phone again; 59019 when it has gone.
  void CheckDeviceConnected();
  // True when the failure ends only the current item: not aborting, and one of the codes.
  bool EndsOnlyItem(const CKException& error, std::initializer_list<LONG> codes);
  // A failure that ends only its item: status event (ItemStatus 2 with the error document),
  // WARNING line, events flushed within 1000 ms, a pause of 500 ms.
  void ReportItemFailure(LONG nMethod, LONG nEventType, IZItem* pItem, const CKException& error);

  // ---- worker sides of the operations (run on the worker thread) ----
  virtual void SendItems(IZEnum* pItems);
  virtual void EnumItems(IZEnum* pResult);
  virtual void FetchItems(IZEnum* pItems, LONG nFlags, IZEnum* pResult);
  virtual void DeleteItems(IZEnum* pItems);

  // ---- transfer operations (_target, _sendmeta, _send, _playlist, _fetch, _delete) ----
  // PUOID -> device object id of the tracks a send's first pass sent.
  using CZObjectIdMap = std::map<CStringW, CStringW>;
  // The entry steps of Send, Fetch and Delete after the busy claim: the send property cache
  // emptied, the five record lists refilled.
  void ResetSendRecords();
  // The entry of Send, Fetch and Delete in the shared frame.
  void StartItemsOperation(LONG nOperation, IUnknown* piItems, const VARIANT& varFlags, IZEnum** ppResult);
  // The folder a new object of the item goes to, created when missing; empty without a
  // storage.  Writes "StoragePath" and "StorageID" to the item.
  CStringW GetTargetFolderObjectId(IZItem* pItem, REFGUID guidContentType);
  CStringW ConfiguredFolder(const char16_t* pszKey, const char16_t* pszDefault);
  using CZMTPTransferWPDBase::GetObjectId;
  CStringW GetObjectId(IZItem* pItem);
  CStringW GetPUOID(IZItem* pItem);
  using CZMTPTransferWPDBase::GetFileSize;
  // The size of the item's device object (0 when not found).
  ULONGLONG GetFileSize(IZItem* pItem);
  // The item's "Size" when it has one, else GetFileSize.
  ULONGLONG GetItemSize(IZItem* pItem);
  ULONGLONG GetTotalFileSize(IZEnum* pItems, bool bFromDevice);
  CStringW GetTempDir();
  // Fills the values of a new or updated object from the item.
  void SetMetadataToObject(IZItem* pItem, IPortableDeviceValues* pValues, GUID& guidFormat, GUID& guidContentType,
                           bool& bIsDeviceObject);
  CStringW SendItem(IZItem* pItem);
  CStringW SendItemImpl(IZItem* pItem);
  // The PC file opened for reading and its size; 59015 when it cannot be opened, or with
  // bProbe when its first byte cannot be read.
  ULONGLONG OpenLocalFile(const CStringW& strURI, bool bProbe, CComPtr<IStream>& spFile);
  void WritePUOIDToItem(IZItem* pItem, const CStringW& strObjectId);
  // The audio object of the same file name is the item's own (same title, artist, album).
  bool ExistingObjectMatches(IZItem* pItem, const CStringW& strObjectId);
  // The URI's file name with the first "[k]" that no object of the folder has.
  CStringW UniqueFileNameOnDevice(const CStringW& strParentId, const CStringW& strURI);
  // Creates the object with the file's data; nothing stays on the phone unless committed.
  CStringW CopyFileToDevice(IZItem* pItem, IStream* pFile, IPortableDeviceValues* pValues, const CStringW& strURI,
                            ULONGLONG nFileSize);
  // What CopyInChunks did: a success code or the failed call's HRESULT, whether that was the write, and
  // the bytes written.
  struct SChunkCopy {
    HRESULT hr = S_OK;
    bool bWriteFailed = false;
    ULONGLONG nCopied = 0;
  };
  // Copies pFrom into pTo in chunks of zops::ChunkSize(nOptimal) until pFrom ends, a call
  // fails or the operation is aborted (the caller tests IsAborted), counting Done and sending
  // operation nMethod's progress event for pItem at the start of each quarter of nSize.
  SChunkCopy CopyInChunks(IStream* pFrom, IStream* pTo, DWORD nOptimal, LONG nMethod, ULONGLONG nSize, IZItem* pItem);
  void SendLists(IZEnum* pItems, CZObjectIdMap& mapObjectIds);
  // One list item at nPosition; the older form moves nPosition past its tracks.
  void SendList(IZEnum* pItems, LONG& nPosition, IZItem* pItem, CZObjectIdMap& mapObjectIds);
  CStringW SendPropertyOnlyList(IZItem* pItem);
  // The title lookup: an enumerated playlist of the same title in the folder goes.
  void DeletePlaylistOfTitle(IZItem* pItem, const CStringW& strParentId, const CStringW& strName);
  bool IsPlaylistObjectIn(const CStringW& strObjectId, const CStringW& strParentId);
  // True when the object was a playlist of the folder and is deleted.
  bool DeletePlaylistObject(const CStringW& strObjectId, const CStringW& strParentId);
  // The phone's serial number asked afresh, without the pause of CheckDeviceConnected;
  // 59019 when the phone does not answer.
  void CheckSerialNumber();
  CComPtr<IZItem> FetchItem(IZItem* pItem, bool bMetadataOnly);
  // The object a fetched or deleted item names: by storage, path and PUOID, else GetObjectId.
  CStringW FindRequestedObject(IZItem* pItem);
  // Copies the object's data into a new PC file of the fetch folder, named by "URI"; the
  // requested item gives the size.
  void CopyObjectToFile(IPortableDeviceResources* pResources, const CStringW& strObjectId,
                        const CStringW& strFileName, IZItem* pItem, IZItem* pNewItem);

  // ---- enumeration: object metadata (_metadata), filters (_filter), the walk (_enum) ----
 public:
  // The bits of Enum's flags (the low 24 are kept in m_nEnumFlags).
  enum EnumFlags : LONG {
    EnumChanged = 0x2,
    EnumDeleted = 0x4,
    EnumAcquired = 0x8,
    EnumFoldersToo = 0x10,
    EnumFoldersOnly = 0x20,
    EnumNotRecursive = 0x40,
    EnumExcludeFolders = 0x200,
    EnumRemoteItems = 0x400
  };
  // The places a filter names for the walk to start from.
  enum FilterStartPoint : int {
    FilterStartStorageId = 1,
    FilterStartStoragePath = 2,
    FilterStartPUOID = 3,
    FilterStartObjectId = 4
  };

 protected:
  // The mandatory properties, the playlist references, the mapped properties and the
  // storage path of one object.
  void GetMetadataFromObject(IPortableDeviceValues* pValues, IZItem* pItem);
  void SetMandatoryPropertiesToItem(IPortableDeviceValues* pValues, IZItem* pItem);
  // Every filter item passes.  By object id only the keys the criteria need are read, and
  // only objects of an enumerated type are made into an item.  Neither ever fails: false.
  bool CheckFilter(IZItem* pItem, IDispatch* pFilter);
  bool CheckFilter(const CStringW& strObjectId, IDispatch* pFilter);
  // The first value of the start point among the equality filter items.
  bool GetFromFilter(int nStartPoint, IDispatch* pFilter, CStringW& strValue);
  // Every "StoragePath" of the equality filter items, empty ones too.
  bool GetFromFilter2(IDispatch* pFilter, std::vector<CStringW>& vecValues);
  // The filter without the items naming the start point; NULL when none is left.
  CComPtr<IDispatch> RemoveFromFilter(int nStartPoint, IDispatch* pFilter);
  // The non-empty "StoragePath" values of the equality filter items; failures are thrown.
  std::vector<CStringW> CollectStoragePaths(IDispatch* pFilter);
  // The type test of the enumeration flags: folders only, accepted types, or both.
  bool IsEnumeratedType(IPortableDeviceValues* pValues);
  // Enum's filter VARIANT checked and copied into m_spFilter; the remote items taken out.
  void SetEnumFilter(const VARIANT& varFilter);
  void ReadRemoteItems(IZItem* pRemoteItem);
  void EnumObjectsInDevice(const CStringW& strObjectId, IPortableDeviceContent* pContent, IZEnum* pList,
                           bool bRecursive);
  void HandleEnumeratedObject(const CStringW& strObjectId, IZEnum* pList);
  void EnumChangedItems(IZEnum* pList, LONG nFlags);
  // The walk met an object it could not read: the phone may have gone.
  bool m_bEnumUnreadObject = false;
  // PUOID -> "Duration" of the host's remote items (the first item of each PUOID), read
  // with m_mapRemoteItems so that no object searches the host's list.
  std::map<CStringW, double> m_mapRemoteDurations;

  // ---- members ----
  CKCOMClassFactory m_classFactory;
  CKCOMLock m_lockObject;
  CStringW m_strSerialNumber;
  CStringW m_strPnPID;
  CStringW m_strDefaultStorageId;
  std::vector<CStringW> m_vecAcceptedTypes;
  CComPtr<IZItem> m_spConfig;
  CComPtr<IZEnum> m_spRemoteItems;
  bool m_bAsynchronous = false;
  bool m_bOverwrite = false;
  bool m_bAborted = false;
  CKMutexLock m_lockAborted;
  bool m_bArtCached = false;
  bool m_bBusy = false;
  CKMutexLock m_lockBusy;
  bool m_bRemoteMode = false;
  CKEvent m_eventOperationDone;
  CKEvent m_eventBulkDone;
  CKException m_exceptionOnOperation;
  ULONGLONG Total = 0;
  ULONGLONG Done = 0;
  ULONGLONG DoneItemCount = 0;
  ULONGLONG TotalItemCount = 0;
  CComVariant m_varDeviceIcon;
  CComVariant m_varDeviceBrandingArt;
  GUID m_guidBulkContext = GUID_NULL;
  std::vector<GUID> m_vecContentTypes;
  CZPropertyMap m_vecObjectPropertyMap;
  CZPropertyMap m_vecConfigPropertyMap;
  SZWorkerOperation m_operation;
  CComPtr<_IZInnerMTPCallback> m_spInnerCallback;
  LONG m_nEnumFlags = 0;
  DWORD m_dwChangeAnchor = 0;
  CComPtr<IDispatch> m_spFilter;
  std::vector<PROPERTYKEY> m_vecFetchKeys;
  std::vector<CStringW> m_vecExcludedFolderIds;
  // Send side: (item property name, namespace) -> its object-map records, and the five
  // record lists every send, fetch and delete entry refills.
  std::map<CZSendPropertyKey, CZPropertyMap> m_mapSendPropertyCache;
  CZPropertyMap m_vecArtistProperties;
  CZPropertyMap m_vecAlbumProperties;
  CZPropertyMap m_vecStorageIdProperties;
  CZPropertyMap m_vecStorageNameProperties;
  CZPropertyMap m_vecPUOIDProperties;
  // PUOID -> modification date of the host's remote items.
  std::map<CStringW, DATE> m_mapRemoteItems;

  // The last synchronous operation ended as aborted (written by the worker before it
  // signals m_eventOperationDone).
  bool m_bEndedAborted = false;
  // Guards m_spConfig (the reference) and m_vecAcceptedTypes.
  mutable CKCOMLock m_lockConfig;
};
