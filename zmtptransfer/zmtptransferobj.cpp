// CZMTPTransfer: construction, initialisation from the host's configuration, the device
// access interface IZMTPTransferInit, and teardown.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kguid.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/kresource.h>
#include <kutilitylib/ktimer.h>
#include <kutilitylib/kvariant.h>

#include <zitems/zitemhelpers.h>

#include <platform/atl/atlbstr.h>
#include <platform/win32/module.h>
#include <platform/win32/sync.h>
#include <platform/wpd/wpdconstants.h>

#include <algorithm>
#include <optional>

namespace {

constexpr const char16_t* INNER_CALLBACK_CLASS = u"ZMTPTransferLib::_ZInnerMTPCallback";

using zobj::CopyToBSTR;
using zobj::QueryOrNull;

// The object's IUnknown for the caller (NULL for none or an object without it).
void HandOutUnknown(IUnknown* p, IUnknown** ppResult) {
  KFUNCTION(u"HandOutUnknown");
  if (!ppResult) KTHROW_HR(E_POINTER);
  QueryOrNull(p, ppResult);
}

}  // namespace

void SZWorkerOperation::Set(LONG nOp, IUnknown* pItems, IUnknown* pParam, LONG nFlags) {
  op = nOp;
  items = pItems;
  param = pParam;
  flags = nFlags;
}

CZMTPTransfer::CZMTPTransfer() : CKWorkerThreadHost(u"CZMTPTransfer::CZMTPTransfer") {
  KCATCH_BEGIN(u"CZMTPTransfer::CZMTPTransfer")
    SetContentTypesSupportedByTransfer();
  KCATCH_END_LOG
}

CZMTPTransfer::~CZMTPTransfer() = default;

HRESULT CZMTPTransfer::FinalConstruct() {
  KCATCH_BEGIN(u"CZMTPTransfer::FinalConstruct")
    m_eventOperationDone.Init(FALSE);
    m_eventBulkDone.Init(FALSE);
    CComPtr<IUnknown> spInner;
    CKCOMUtils::CreateObject(spInner, CLSID__ZInnerMTPCallback, INNER_CALLBACK_CLASS);
    CComPtr<_IZInnerMTPCallback> spCallback;
    QueryOrNull(spInner, &spCallback.p);
    if (!spCallback) KTHROW_HR(E_POINTER);
    const HRESULT hr = spCallback->SetOuterCallback(static_cast<void*>(this));
    if (FAILED(hr)) KTHROW_HR(hr);
    m_spInnerCallback = spCallback;
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

void CZMTPTransfer::FinalRelease() {
  KCATCH_BEGIN(u"CZMTPTransfer::FinalRelease")
    // Detached first (the last Release did it already): a WPD callback in flight ends
    // before the object goes, later ones do nothing.
    DetachInnerCallback();
    Clear();
    m_spInnerCallback.Release();
    m_classFactory.Clear();
  KCATCH_END_LOG
}

void CZMTPTransfer::DetachInnerCallback() noexcept {
  KCATCH_BEGIN(u"CZMTPTransfer::DetachInnerCallback")
    if (m_spInnerCallback) m_spInnerCallback->SetOuterCallback(nullptr);
  KCATCH_END_LOG
}

void CZMTPTransfer::Clear() {
  KCATCH_BEGIN(u"CZMTPTransfer::Clear")
    {
      // The worker is stopped whatever the unregistration answered.
      KCATCH_BEGIN(u"CZMTPTransfer::Clear")
        UnregisterForEventNotifications();
      KCATCH_END_LOG
    }
    // Nothing the worker uses is emptied before it has ended.
    StopWorkerThread(INFINITE);
    m_vecExcludedFolderIds.clear();
    m_exceptionOnOperation.Clear();
    m_vecContentTypes.clear();
    m_vecObjectPropertyMap.clear();
    m_vecConfigPropertyMap.clear();
    m_vecFetchKeys.clear();
    SetConfig(nullptr);
    m_spRemoteItems.Release();
    m_spFilter.Release();
    CZMTPTransferWPDBase::Clear();
    m_mapSendPropertyCache.clear();
  KCATCH_END_RETHROW
}

HRESULT CZMTPTransfer::InterfaceSupportsErrorInfo(REFIID riid) {
  return (riid == IID_IZMTPTransfer || riid == IID_IZTransferInfo || riid == IID_IZTransfer ||
          riid == IID_IPortableDevicePropertiesBulkCallback || riid == IID_IPortableDeviceEventCallback ||
          riid == IID_IZEventControl)
             ? S_OK
             : S_FALSE;
}

HRESULT CZMTPTransfer::Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) {
  KCATCH_BEGIN(u"CZMTPTransfer::Init")
    CComPtr<IZItem> spConfig;
    QueryOrNull(piConfig, &spConfig.p);
    AttachDevice(piDevice, spConfig, CStringW(strPnPID), true);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZMTPTransfer)
}

void CZMTPTransfer::AttachDevice(IUnknown* pDevice, IZItem* pConfig, const CStringW& strPnPID, bool bInit) {
  KCATCH_BEGIN(u"CZMTPTransfer::AttachDevice")
    // Released last, outside the object lock: letting go of a device may wait for its event
    // thread, which may be waiting for the object lock in OnEvent.
    CComPtr<IPortableDevice> spOldDevice;
    std::optional<CZBusyClaim> claim;
    CStringW strOldCookie;
    {
      CKLockHolder holder(m_lockObject);
      // No operation may run on a device and maps that are being replaced, nor start while
      // they are.
      claim.emplace(*this);
      if (pDevice) {
        CComPtr<IPortableDevice> spDevice;
        const HRESULT hr = pDevice->QueryInterface(&spDevice);
        if (FAILED(hr)) KTHROW_HR(hr);
        CKLockHolder interfaces(m_lockInterfaces);
        if (m_spDevice && !m_spDevice.IsEqualObject(spDevice)) {
          spOldDevice = m_spDevice;
          strOldCookie = m_strEventCookie;
          m_strEventCookie.Empty();
        }
      }
    }
    if (spOldDevice && !strOldCookie.IsEmpty()) spOldDevice->Unadvise(strOldCookie);
    CKLockHolder holder(m_lockObject);
    if (bInit) {
      InitInternal(pDevice, pConfig, strPnPID);
      m_strDefaultStorageId = GetDefaultTargetStorageId();
    } else {
      InitInternal(pDevice, GetConfig(), m_strPnPID);
    }
  KCATCH_END_RETHROW
}

void CZMTPTransfer::InitInternal(IUnknown* pDevice, IZItem* pConfig, const CStringW& strPnPID) {
  KCATCH_BEGIN(u"CZMTPTransfer::InitInternal")
    ZOBJ_TIMER(kp_kfunction_);
    if (!pDevice) {
      if (!pConfig) KTHROW_HR(E_POINTER);
      SetConfig(CZItemAccess::Copy(pConfig));
      m_strPnPID = strPnPID;
      return;
    }

    CComPtr<IPortableDevice> spDevice;
    const HRESULT hr = pDevice->QueryInterface(&spDevice);
    if (FAILED(hr)) KTHROW_HR(hr);
    CZMTPTransferWPDBase::Init(spDevice);

    CComPtr<IUnknown> spCreated;
    CKCOMUtils::CreateObject(spCreated, CLSID_ZItem, CZItemAccess::ITEM_CLASS);
    CComPtr<IZItem> spNew;
    QueryOrNull(spCreated, &spNew.p);
    CComPtr<IZItem> spConfig = CZItemHelpers::MergeItems(spNew, pConfig, CZItemHelpers::MergeSecondWins);
    SetConfig(spConfig);

    CZItemAccess::SetString(spConfig, u"TransferType", ZNS_TRANSFER_CONFIG, u"storage");
    CZItemAccess::SetString(spConfig, u"TransferEnumCLSID", ZNS_TRANSFER_CONFIG,
                            CKGUID::GUIDToString(CLSID_ZMTPTransferEnum, true));
    CZItemAccess::SetString(spConfig, u"TransferCLSID", ZNS_TRANSFER_CONFIG,
                            CKGUID::GUIDToString(CLSID_ZMTPTransfer, true));
    m_strPnPID = GetPnPId();
    m_strSerialNumber = GetSerialNumber();
    CZItemAccess::SetString(spConfig, u"UID", ZNS_TRANSFER_CONFIG, m_strSerialNumber + u"-mtp");
    CZItemAccess::SetString(spConfig, u"Name", ZNS_TRANSFER_CONFIG, GetName());

    CZItemAccess::RemoveValue(spConfig, u"AcceptedTypes", ZNS_TRANSFER_CONFIG);
    UpdateAcceptedTypesIfNecessary();

    const CStringW strMtp(MTP_NS);
    CStringW strXml;
    if (CZItemAccess::HasValue(spConfig, MTP_CONFIG_PROPERTY_CONFIGXML, strMtp))
      strXml = CZItemAccess::GetString(spConfig, MTP_CONFIG_PROPERTY_CONFIGXML, strMtp);
    else
      strXml = CKResource::LoadTextResource(kp_this_module());
    if (!CZMTPTransferUtils::ReadPropertyXML(strXml, m_vecObjectPropertyMap, m_vecConfigPropertyMap, false))
      KTHROW_ERROR(ZERR_READ_CUSTOM_PROPERTIES);
    if (CZItemAccess::HasValue(spConfig, MTP_CONFIG_PROPERTY_EXTENDCONFIGXML, strMtp)) {
      // An extension that fails keeps what it read before the failure.
      CZMTPTransferUtils::ReadPropertyXML(CZItemAccess::GetString(spConfig, MTP_CONFIG_PROPERTY_EXTENDCONFIGXML, strMtp),
                                          m_vecObjectPropertyMap, m_vecConfigPropertyMap, true);
    }

    // Refilled, not appended to: a second initialisation must not double the keys.
    m_vecFetchKeys = {WPD_OBJECT_ID,
                      WPD_OBJECT_PERSISTENT_UNIQUE_ID,
                      WPD_OBJECT_NAME,
                      WPD_MEDIA_TITLE,
                      WPD_OBJECT_FORMAT,
                      WPD_OBJECT_CONTENT_TYPE,
                      WPD_OBJECT_ORIGINAL_FILE_NAME,
                      WPD_OBJECT_DATE_CREATED,
                      WPD_OBJECT_DATE_MODIFIED,
                      WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID,
                      WPD_OBJECT_PARENT_ID};
    for (const SZPropertyMapEntry& entry : m_vecObjectPropertyMap) {
      if (IsEqualPropertyKey(entry.key, WPD_RESOURCE_ALBUM_ART)) continue;
      if (std::none_of(m_vecFetchKeys.begin(), m_vecFetchKeys.end(),
                       [&](const PROPERTYKEY& key) { return IsEqualPropertyKey(key, entry.key); }))
        m_vecFetchKeys.push_back(entry.key);
    }

    CComPtr<IPortableDeviceEventCallback> spEventCallback;
    if (m_spInnerCallback) QueryOrNull(m_spInnerCallback, &spEventCallback.p);
    RegisterForEventNotifications(spEventCallback);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransfer::GetDefaultTargetStorageId() {
  KCATCH_BEGIN(u"CZMTPTransfer::GetDefaultTargetStorageId")
    CComPtr<IZItem> spConfig = GetConfig();
    if (spConfig && CZItemAccess::HasValue(spConfig, u"TargetStorageID", ZNS_TRANSFER_CONFIG))
      return CZItemAccess::GetString(spConfig, u"TargetStorageID", ZNS_TRANSFER_CONFIG);
    try {
      std::vector<CStringW> vecStorages = GetStorageObjectIds();
      return vecStorages.empty() ? CStringW() : vecStorages.front();
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_WARNING, u"%s\n", error.GetText());
      return CStringW();
    }
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZMTPTransfer::GetConfig() const {
  CKLockHolder holder(m_lockConfig);
  return m_spConfig;
}

void CZMTPTransfer::SetConfig(IZItem* pConfig) {
  CComPtr<IZItem> spOld;  // released outside the lock
  CKLockHolder holder(m_lockConfig);
  spOld.Attach(m_spConfig.Detach());
  m_spConfig = pConfig;
}

HRESULT CZMTPTransfer::FlushEvents(VARIANT varTimeout, VARIANT_BOOL* pbResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::FlushEvents")
    CKLockHolder holder(m_lockObject);
    if (!pbResult) KTHROW_HR(E_POINTER);
    const int nTimeout = CKVariant::IsInteger(varTimeout) ? static_cast<int>(CKVariant::ToInt(varTimeout)) : -1;
    *pbResult = FlushEvents(nTimeout) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZEventControl)
}

// ---- IZMTPTransferInit ----

HRESULT CZMTPTransfer::GetDevicePnPID(BSTR* pstrPnPID) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetDevicePnPID")
    CKLockHolder holder(m_lockObject);
    CopyToBSTR(m_strPnPID, pstrPnPID);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZMTPTransferInit)
}

HRESULT CZMTPTransfer::GetPortableDeviceValues(IUnknown** ppiPortableDeviceValues) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetPortableDeviceValues")
    CKLockHolder holder(m_lockObject);
    HandOutUnknown(CZMTPTransferUtils::GetClientInformation(GetConfig()), ppiPortableDeviceValues);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZMTPTransferInit)
}

HRESULT CZMTPTransfer::GetPortableDevice(IUnknown** ppiPortableDevice) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetPortableDevice")
    CKLockHolder holder(m_lockObject);
    HandOutUnknown(GetDevicePtr(), ppiPortableDevice);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZMTPTransferInit)
}

HRESULT CZMTPTransfer::SetPortableDevice(IUnknown* piPortableDevice) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetPortableDevice")
    AttachDevice(piPortableDevice, nullptr, CStringW(), false);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZMTPTransferInit)
}
