// CZMTPTransferWPDBase: the held device, its interfaces and the property cache.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kguid.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

CZMTPTransferWPDBase::CZMTPTransferWPDBase() = default;

CZMTPTransferWPDBase::~CZMTPTransferWPDBase() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::~CZMTPTransferWPDBase")
    Clear();
  KCATCH_END_LOG
}

void CZMTPTransferWPDBase::Init(IPortableDevice* pDevice) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::Init")
    ResetCache();
    CComPtr<IPortableDevice> spHeld = GetDevicePtr();
    if (spHeld.IsEqualObject(pDevice)) return;
    // The registration belongs to the device it was made on: undone there, or events of the
    // old phone would keep arriving and the new one would never be registered.
    CStringW strOldCookie;
    {
      CKLockHolder holder(m_lockInterfaces);
      if (m_spDevice == spHeld && spHeld) {
        strOldCookie = m_strEventCookie;
        m_strEventCookie.Empty();
      }
      m_spDevice = pDevice;
    }
    if (spHeld && !strOldCookie.IsEmpty()) spHeld->Unadvise(strOldCookie);
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::Clear() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::Clear")
    std::vector<SZFormatSupportedProperties> vecFormats;
    std::vector<SZObjectSupportedProperties> vecObjects;
    {
      CKLockHolder holder(m_lockInterfaces);
      vecFormats.swap(m_vecFormatSupportedProperties);
      vecObjects.swap(m_vecObjectSupportedProperties);
    }
    ResetCache();
    CComPtr<IPortableDevice> spDevice;
    {
      CKLockHolder holder(m_lockInterfaces);
      spDevice.Attach(m_spDevice.Detach());
    }
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::ResetCache() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::ResetCache")
    // Released outside the locks: a release may reach the device.
    CComPtr<IPortableDeviceProperties> spProperties;
    CComPtr<IPortableDeviceContent> spContent;
    std::map<CStringW, CComPtr<IPortableDeviceValues>> mapCache;
    {
      CKLockHolder holder(m_lockInterfaces);
      spProperties.Attach(m_spDeviceProperties.Detach());
    }
    {
      CKLockHolder holder(m_lockPropertyCache);
      mapCache.swap(m_mapPropertyCache);
    }
    {
      CKLockHolder holder(m_lockInterfaces);
      spContent.Attach(m_spDeviceContent.Detach());
    }
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::CheckIsInitialized() const {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::CheckIsInitialized")
    if (!HasDevice()) KTHROW_ERROR(KERR_NOT_INITIALIZED);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::HasDevice() const {
  CKLockHolder holder(m_lockInterfaces);
  return m_spDevice != nullptr;
}

CComPtr<IPortableDevice> CZMTPTransferWPDBase::GetDevicePtr() const {
  CKLockHolder holder(m_lockInterfaces);
  return m_spDevice;
}

CComPtr<IPortableDeviceContent> CZMTPTransferWPDBase::GetDeviceContentPtr() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetDeviceContentPtr")
    ZTIMER(u"");
    CComPtr<IPortableDevice> spDevice;
    {
      CKLockHolder holder(m_lockInterfaces);
      if (!m_spDevice) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
      if (m_spDeviceContent) return m_spDeviceContent;
      spDevice = m_spDevice;
    }
    CKLogging::Log(KLOG_INFO, u"Getting IPortableDeviceContentPtr");
    CComPtr<IPortableDeviceContent> spContent;
    const HRESULT hr = spDevice->Content(&spContent);
    if (FAILED(hr)) KTHROW_HR(hr);
    CKLockHolder holder(m_lockInterfaces);
    // Kept only while the device it came from is still the one held.
    if (m_spDeviceContent) return m_spDeviceContent;
    if (m_spDevice == spDevice) m_spDeviceContent = spContent;
    return spContent;
  KCATCH_END_RETHROW
}

CComPtr<IPortableDeviceProperties> CZMTPTransferWPDBase::GetDevicePropertiesPtr() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetDevicePropertiesPtr")
    {
      CKLockHolder holder(m_lockInterfaces);
      if (!m_spDevice) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
      if (m_spDeviceProperties) return m_spDeviceProperties;
    }
    CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
    CComPtr<IPortableDeviceProperties> spProperties;
    const HRESULT hr = spContent->Properties(&spProperties);
    if (FAILED(hr)) KTHROW_HR(hr);
    CKLockHolder holder(m_lockInterfaces);
    if (m_spDeviceProperties) return m_spDeviceProperties;
    if (m_spDeviceContent == spContent) m_spDeviceProperties = spProperties;
    return spProperties;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetPnPId() {
  CComPtr<IPortableDevice> spDevice = GetDevicePtr();
  if (!spDevice) return CStringW();
  LPWSTR pszPnPId = nullptr;
  if (FAILED(spDevice->GetPnPDeviceID(&pszPnPId))) return CStringW();
  return zwpd::TakeString(pszPnPId);
}

CStringW CZMTPTransferWPDBase::GetName() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetName")
    return GetStringObjectProperty(WPD_OBJECT_NAME, WPD_DEVICE_OBJECT_ID);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetSerialNumber() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetSerialNumber")
    return GetStringObjectProperty(WPD_DEVICE_SERIAL_NUMBER, WPD_DEVICE_OBJECT_ID);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::DeleteObject(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::DeleteObject")
    ZTIMER(u"");
    if (strObjectId.IsEmpty()) return false;
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IPortableDeviceContent> spContent = GetDeviceContentPtr();
    CComPtr<IPortableDevicePropVariantCollection> spIds = zwpd::NewPropVariants();
    zwpd::PropVariant pvId;
    if (!pvId.SetText(strObjectId)) return false;
    spIds->Add(&pvId.Get());
    HRESULT hr = S_OK;
    {
      CKTimer timer(u"Deleting object from the device", kp_kfunction_, KFILE, __LINE__);
      hr = spContent->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, spIds, nullptr);
    }
    // S_FALSE: the object is still there.
    return hr == S_OK;
  KCATCH_END_RETHROW
}

namespace {

// Appends what follows the object id in a cache key: "_<count>", then "_<fmtid>_<pid>" for
// each key.  The text of a key list is made once: every property read asks for it, the
// enumeration several times for each object.  (Not thread_local: a thread-local object with
// a destructor keeps the module loaded for the life of every thread that used it.)
void AppendKeyList(CStringW& strKey, const std::vector<PROPERTYKEY>& vecKeys) {
  static_assert(sizeof(PROPERTYKEY) == 20, "a key list is compared as its bytes");
  static std::mutex s_lock;
  static std::map<std::string, CStringW, std::less<>> s_mapLists;
  const std::string_view bytes(reinterpret_cast<const char*>(vecKeys.data()), vecKeys.size() * sizeof(PROPERTYKEY));
  std::lock_guard<std::mutex> hold(s_lock);
  auto it = s_mapLists.find(bytes);
  if (it == s_mapLists.end()) {
    if (s_mapLists.size() >= 64) s_mapLists.clear();
    CStringW strList;
    strList.AppendFormat(u"_%d", static_cast<int>(vecKeys.size()));
    for (const PROPERTYKEY& key : vecKeys) strList.AppendFormat(u"_%s_%d", CKGUID::GUIDToString(key.fmtid, true), key.pid);
    it = s_mapLists.emplace(std::string(bytes), strList).first;
  }
  strKey += it->second;
}

}  // namespace

CComPtr<IPortableDeviceValues> CZMTPTransferWPDBase::GetObjectProperties(const std::vector<PROPERTYKEY>* pKeys,
                                                                         const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectProperties")
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectProperties ( strObjectId:'%s')\n", strObjectId);
    const bool bKeys = pKeys != nullptr && !pKeys->empty();
    CStringW strKey = strObjectId;
    if (bKeys && !CKLogging::IsDebuggingLevel()) {
      AppendKeyList(strKey, *pKeys);
    } else if (bKeys) {
      strKey.AppendFormat(u"_%d", static_cast<int>(pKeys->size()));
      for (const PROPERTYKEY& key : *pKeys) {
        const CStringW strFmtid = CKGUID::GUIDToString(key.fmtid, true);
        strKey.AppendFormat(u"_%s_%d", strFmtid, key.pid);
        CKLogging::Log(KLOG_DEBUG,
                       u"CZMTPTransferWPDBase::GetObjectProperties %s : spPropertyToRead added: "
                       u"key.fmtid='%s',key.pid='%d' uniqueKey:'%s')\n",
                       strObjectId, strFmtid, key.pid, strKey);
      }
    }
    {
      CKLockHolder holder(m_lockPropertyCache);
      auto it = m_mapPropertyCache.find(strKey);
      if (it != m_mapPropertyCache.end()) {
        CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectProperties - %s is already in the cache for key:'%s'\n",
                       strObjectId, strKey);
        if (it->second) return it->second;
      }
    }
    CComPtr<IPortableDeviceProperties> spProperties = GetDevicePropertiesPtr();
    // The collection is made only for a question the cache cannot answer.
    CComPtr<IPortableDeviceKeyCollection> spKeys;
    if (bKeys) {
      spKeys = zwpd::NewKeys();
      for (const PROPERTYKEY& key : *pKeys) spKeys->Add(key);
    }
    CComPtr<IPortableDeviceValues> spValues;
    const HRESULT hr = spProperties->GetValues(strObjectId, spKeys, &spValues);
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectProperties  GetValues strObjectId:'%s' ret:%d\n",
                   strObjectId, hr);
    if (FAILED(hr)) spValues.Release();
    // The key of a long list is kilobytes: it is moved into the map, and the log reads it there.
    CStringW strSaved;
    {
      CKLockHolder holder(m_lockPropertyCache);
      auto saved = m_mapPropertyCache.insert_or_assign(std::move(strKey), spValues).first;
      if (!CKLogging::IsDroppedLevel(KLOG_DEBUG)) strSaved = saved->first;
    }
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectProperties - saved to cache['%s']: strObjectId:'%s'\n",
                   strSaved, strObjectId);
    if (FAILED(hr)) {
      CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::GetObjectProperties failed.\n");
      return nullptr;
    }
    return spValues;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetStringObjectProperty(REFPROPERTYKEY key, const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetStringObjectProperty")
    const std::vector<PROPERTYKEY> vecKeys{key};
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
    LPWSTR pszValue = nullptr;
    if (!spValues || FAILED(spValues->GetStringValue(key, &pszValue))) return CStringW();
    return zwpd::TakeString(pszValue);
  KCATCH_END_RETHROW
}

GUID CZMTPTransferWPDBase::GetGUIDObjectProperty(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetGUIDObjectProperty")
    const std::vector<PROPERTYKEY> vecKeys{WPD_FUNCTIONAL_OBJECT_CATEGORY};
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
    GUID guid = GUID_NULL;
    if (!spValues || FAILED(spValues->GetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, &guid))) return GUID_NULL;
    return guid;
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransferWPDBase::GetUI8ObjectProperty(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetUI8ObjectProperty")
    const std::vector<PROPERTYKEY> vecKeys{WPD_OBJECT_SIZE};
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&vecKeys, strObjectId);
    ULONGLONG nSize = 0;
    if (!spValues || FAILED(spValues->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &nSize))) return 0;
    return nSize;
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::RemoveObjectFromCaches(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::RemoveObjectFromCaches")
    if (strObjectId.IsEmpty()) return;
    std::map<CStringW, CComPtr<IPortableDeviceValues>> mapRemoved;
    {
      CKLockHolder holder(m_lockPropertyCache);
      // Keys that begin with the id sort from the id itself up to the first that does not.
      auto it = m_mapPropertyCache.lower_bound(strObjectId);
      while (it != m_mapPropertyCache.end() && it->first.View().starts_with(strObjectId.View()))
        mapRemoved.insert(m_mapPropertyCache.extract(it++));
    }
    for (auto& [strPnPId, mapIds] : m_mapPUOIDToObjectId)
      std::erase_if(mapIds, [&strObjectId](const auto& entry) { return entry.second == strObjectId; });
  KCATCH_END_RETHROW
}
