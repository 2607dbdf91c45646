// CZMTPTransferWPDBase: the wrapper of one phone opened through WPD, a base class of the
// transfer object.  It hands out the device's interfaces, reads object properties through a
// cache, finds storages, folders and objects, creates folders and playlists, reads
// resources, runs raw commands and the MTP vendor extension, and registers for events.
//
// Threads: host threads (initialisation, teardown), the transfer object's worker thread
// (operations) and WPD's event thread (unregistration) use one wrapper.  The held device,
// the interfaces made from it on first use, the event cookie and the supported-property
// lists sit behind m_lockInterfaces; the property cache behind m_lockPropertyCache.  Each
// lock is held only to copy a reference or a value in or out, never during a WPD call.  The
// PUOID map is written and read only by the operation that runs on the worker thread.
#pragma once

#include <kutilitylib/kcomclassfactory.h>
#include <kutilitylib/kcotaskmem.h>
#include <kutilitylib/klock.h>

#include "zmtptransfer/zmtptransferutils.h"

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlstr.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/zhost/zitems.h>

#include <map>
#include <vector>

class CKBuf;

// The keys the phone supports for objects of one format, in the phone's order.
struct SZFormatSupportedProperties {
  GUID guidFormat;
  std::vector<PROPERTYKEY> vecKeys;
};

// The keys the phone supports for one object.
struct SZObjectSupportedProperties {
  CStringW strObjectId;
  std::vector<PROPERTYKEY> vecKeys;
};

// Folder name -> id path (storage id, then "/" and the id of each folder below it).
using CZFolderMap = std::multimap<CStringW, CStringW>;

class CZMTPTransferWPDBase {
 public:
  CZMTPTransferWPDBase();
  virtual ~CZMTPTransferWPDBase();
  CZMTPTransferWPDBase(const CZMTPTransferWPDBase&) = delete;
  CZMTPTransferWPDBase& operator=(const CZMTPTransferWPDBase&) = delete;

  // ---- the held device and the property cache ----
  // Empties the cache and holds the device.  Another device than the one held before first
  // loses the event registration made on the old one.
  void Init(IPortableDevice* pDevice);
  // Empties the supported-property lists and the cache and lets the device go; the event
  // cookie and the PUOID map stay.
  void Clear();
  // Drops the content and properties interfaces and empties the property cache.
  void ResetCache();
  // 1013 without a device.
  void CheckIsInitialized() const;
  CComPtr<IPortableDevice> GetDevicePtr() const;
  // 59002 without a device; a failing WPD call is its HRESULT.
  CComPtr<IPortableDeviceContent> GetDeviceContentPtr();
  CComPtr<IPortableDeviceProperties> GetDevicePropertiesPtr();
  // Empty without a device or when WPD cannot tell it.
  CStringW GetPnPId();
  CStringW GetName();
  CStringW GetSerialNumber();
  // True only when WPD deleted the object (no recursion).
  bool DeleteObject(const CStringW& strObjectId);
  // pKeys NULL or empty: every property.  NULL when WPD cannot read them; such an answer is
  // kept as NULL, so that the next question asks the phone again.
  CComPtr<IPortableDeviceValues> GetObjectProperties(const std::vector<PROPERTYKEY>* pKeys,
                                                     const CStringW& strObjectId);
  CStringW GetStringObjectProperty(REFPROPERTYKEY key, const CStringW& strObjectId);
  // WPD_FUNCTIONAL_OBJECT_CATEGORY; GUID_NULL when it cannot be read.
  GUID GetGUIDObjectProperty(const CStringW& strObjectId);
  // WPD_OBJECT_SIZE; 0 when it cannot be read.
  ULONGLONG GetUI8ObjectProperty(const CStringW& strObjectId);
  // Forgets what the caches say of an object that is gone: every property-cache entry whose
  // key begins with the id, and every PUOID that names it.
  void RemoveObjectFromCaches(const CStringW& strObjectId);

  // ---- creation ----
  // The new object's id.  Failures carry the infos ParentObjectId, Name, Filename,
  // ContentType and ObjectFormat.
  CStringW CreatePropertyOnlyObject(const CStringW& strParentObjectId, const CStringW& strName,
                                    const CStringW& strFilename, REFGUID guidContentType, REFGUID guidObjectFormat);
  CStringW CreateFolder(const CStringW& strParentObjectId, const CStringW& strFolderName);

  // ---- storages and lookup (an empty result means: not found) ----
  // 59003 with the info HRESULT when the phone lists no storage.
  std::vector<CStringW> GetStorageObjectIds();
  // The first storage whose name equals strStorageName, ignoring case.
  CStringW GetStorageObjectId(const CStringW& strStorageName);
  bool IsStorageObject(const CStringW& strObjectId);
  // The text of element nIndex when it is one; E_POINTER for a NULL collection.
  static CStringW GetObjectId(IPortableDevicePropVariantCollection* pCollection, DWORD nIndex);
  // Adds a copy of the PUOID as a VT_LPWSTR element.
  static void AddPUOID(IPortableDevicePropVariantCollection* pCollection, const CStringW& strPUOID);
  // Through the PUOID map first, then WPD's PUOID lookup.
  CStringW GetObjectId(IPortableDeviceContent* pContent, const CStringW& strPUOID);
  CStringW GetObjectId(const CStringW& strPUOID, const CStringW& strAltPUOID);
  // Children of one parent: by PUOID, by file name, a folder by name.
  CStringW GetObjectIdByPUOID(const CStringW& strParentObjectId, const CStringW& strPUOID);
  CStringW GetObjectIdByFile(const CStringW& strParentObjectId, const CStringW& strFilename);
  CStringW GetFolderId(const CStringW& strParentObjectId, const CStringW& strFolderName);
  // Inserts every named folder below the last component of the id path, nDepth levels further.
  void GetFolderIds(const CStringW& strIdPath, CZFolderMap& mapFolders, int nDepth);
  // The folder of a "/"-separated path below a storage, created on the way when bCreate.
  CStringW GetFolderIdByPath(const CStringW& strStorageId, const CStringW& strPath, bool bCreate);
  // The child with that PUOID of the folder that the path names (never created).
  CStringW GetObjectIdByPUOID(const CStringW& strStorageId, const CStringW& strPath, const CStringW& strPUOID);

  // ---- sizes and resources ----
  ULONGLONG GetFileSize(const CStringW& strObjectId);
  // True when the whole resource was read into bufDest; otherwise bufDest is untouched.
  bool GetResource(const CStringW& strObjectId, REFPROPERTYKEY key, CKBuf& bufDest);

  // ---- property values, playlists, references, capabilities ----
  // A property-only playlist named after the item's "Title" (else "Playlist"), its file name
  // the name with ".pla", after "New[1]" when bISFileSame.
  CStringW CreatePlaylist(const CStringW& strParentObjectId, IZItem* pItem, bool bISFileSame);
  bool SetPropertiesToObject(const CStringW& strObjectId, IPortableDeviceValues* pValues);
  // Replaces the playlist's references; true only when the phone took them all.
  bool SetReferences(const CStringW& strObjectId, const std::vector<CStringW>& vecObjectIds);
  // The PUOIDs of the playlist's references that can be read, in order.
  std::vector<CStringW> GetReferences(IPortableDeviceValues* pValues);
  std::vector<GUID> GetFormatCodes(REFGUID guidContentType);
  bool IsSupportedProperty(REFGUID guidObjectFormat, REFPROPERTYKEY key);
  bool IsSupportedProperty(const CStringW& strObjectId, REFPROPERTYKEY key);

  // ---- device values to items ----
  // Every value of the set that the map names, as the map's rows convert it.
  void SetPropertiesToItem(const CZPropertyMap& map, IPortableDeviceValues* pValues, IZItem* pItem);
  // A new item with the object's mapped properties (none when they cannot be read).
  CComPtr<IZItem> GetConfigurationProperties(const CStringW& strObjectId, const CZPropertyMap& map);
  // The storages' properties, each after the first with " (n)" on its names, the list
  // "Storages", and "NumberOfStorages", "FreeMemory" and "TotalMemory" over all of them.
  CComPtr<IZItem> GetStorageProperties(const CZPropertyMap& map);
  // "StoragePath" of the object; nothing when it cannot be worked out.
  void SetStoragePath(IPortableDeviceValues* pValues, IZItem* pItem);
  // The folder names from below the storage (or strRootId) down to the object's parent,
  // "/"-separated.  1010 for an object without id, storage or parent; 1006 for a folder
  // without a name or a parent chain that reaches neither the storage nor the device.
  CStringW GetStoragePath(IPortableDeviceValues* pValues, const CStringW& strRootId);
  // The name a folder, storage or the device shows in storage paths; empty for others.
  CStringW GetFolderName(const CStringW& strObjectId);
  // "List", "Count", "ReferencePUOID (k)" and "References" of a playlist with references.
  void SetReferencePropertiesToItem(IPortableDeviceValues* pValues, IZItem* pItem);
  static CStringW GetOriginalFilename(IPortableDeviceValues* pValues);
  // The MIME type or bracketed description of the object's format.
  static CStringW GetObjectType(IPortableDeviceValues* pValues);
  static CStringW GetObjectType(REFGUID guidObjectFormat, IPortableDeviceValues* pValues, REFGUID guidContentType);
  static bool IsFolder(IPortableDeviceValues* pValues);

  // ---- events ----
  bool RegisterForEventNotifications(IPortableDeviceEventCallback* pCallback);
  void UnregisterForEventNotifications();

  // ---- raw commands and the MTP vendor extension ----
  // The results; a failing call or a failed command (WPD_PROPERTY_COMMON_HRESULT) is an error.
  CComPtr<IPortableDeviceValues> SendCommand(IPortableDeviceValues* pParameters);
  // One vendor operation with its data phase.  dwAnchor becomes the phone's new anchor; the
  // data (dwSize bytes, 0 when none came) is held by memData.  True when more follows.
  bool DoVendorExtensionCommand(WORD wOperationCode, DWORD dwOffset, DWORD& dwAnchor, CKCoTaskMem& memData,
                                DWORD& dwSize);
  // PUOIDs changed and deleted (0x9201) or acquired (0x9202) since the anchor; the new
  // anchor, or 0xFFFFFFFF with the lists empty when anything fails.
  DWORD GetChangedObjects(std::vector<CStringW>& vecChanged, std::vector<CStringW>& vecDeleted, DWORD dwAnchor);
  DWORD GetAcquiredObjects(std::vector<CStringW>& vecAcquired, DWORD dwAnchor);

 protected:
  // The parts of the vendor operations' replies that the lists are read from.
  DWORD ReadVendorLists(WORD wOperationCode, const std::vector<std::vector<CStringW>*>& vecLists, DWORD dwAnchor);

  CComPtr<IPortableDevice> m_spDevice;
  CComPtr<IPortableDeviceContent> m_spDeviceContent;
  CComPtr<IPortableDeviceProperties> m_spDeviceProperties;
  CKMutexLock m_lockPropertyCache;
  std::map<CStringW, CComPtr<IPortableDeviceValues>> m_mapPropertyCache;
  CStringW m_strEventCookie;
  std::vector<SZFormatSupportedProperties> m_vecFormatSupportedProperties;
  std::vector<SZObjectSupportedProperties> m_vecObjectSupportedProperties;
  // Device PnP id -> (PUOID -> object id), filled while the transfer object enumerates.
  std::map<CStringW, std::map<CStringW, CStringW>> m_mapPUOIDToObjectId;
  // Guards the device, the two interfaces made from it, the cookie and the two lists.
  mutable CKCOMLock m_lockInterfaces;
  // Makes the host items and lists of the values-to-items functions.
  CKCOMClassFactory m_itemFactory;

 private:
  bool HasDevice() const;
  CComPtr<IPortableDeviceCapabilities> GetCapabilitiesPtr();
  // Walks the direct children of a parent in batches of nBatch; the first child for which
  // test answers true ends the walk with its id.
  template <class Test>
  CStringW WalkChildren(const char16_t* pszMember, const CStringW& strParentObjectId, ULONG nBatch, Test&& test);
  // False when the child is not a folder; otherwise its display name (possibly empty).
  bool GetChildFolderName(const CStringW& strObjectId, CStringW& strFolderName);
};

// Readers of one value of a WPD value set (E_POINTER for a NULL set): the value when it has
// exactly the type, else 0, empty, 0.0 or GUID_NULL.
ULONG ReadUI4Value(IPortableDeviceValues* pValues, REFPROPERTYKEY key);
CStringW ReadStringValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key);
DATE ReadDateValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key);
GUID ReadGuidValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key);
// The text before its last ".", or the whole text without one.
CStringW StripExtension(const CStringW& strText);
