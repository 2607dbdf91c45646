// CZMTPTransfer: what the transfer tells the host about itself (IZTransferInfo and the small
// IZTransfer members), the accepted MIME types, and the content types it handles.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"

#include <kutilitylib/kbuf.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/kvariant.h>

#include <zitems/zitemhelpers.h>

#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>

namespace {

constexpr const char16_t* ACCEPTED_TYPES = u"AcceptedTypes";
constexpr const char16_t* FIXED_MIME_TYPES[] = {u"audio/mp4", u"audio/mp3", u"audio/aac", u"video/mp4", u"audio/m4a"};
constexpr const char16_t* PLAYLIST_TYPES[] = {u"<Abstract Audio Video Playlist>", u"audio/mpegurl",
                                              u"audio/playlist", u""};

}  // namespace

// ---- IZTransferInfo ----

HRESULT CZMTPTransfer::get_Configuration(IZItem** ppConfig) {
  KCATCH_BEGIN(u"CZMTPTransfer::get_Configuration")
    CKLockHolder holder(m_lockObject);
    if (!ppConfig) KTHROW_HR(E_POINTER);
    *ppConfig = nullptr;
    CheckIsInitialized();
    CComPtr<IZItem> spConfig = GetConfig();
    if (!spConfig) {
      spConfig = CZItemAccess::CreateItem(m_classFactory);
      SetConfig(spConfig);
    }
    CComPtr<IZItem> spMerged = CZItemAccess::CreateItem(m_classFactory);
    CComPtr<IZItem> spDevice = GetDeviceProperties();
    CComPtr<IZItem> spStorages = GetStorageProperties(m_vecConfigPropertyMap);
    // Mode 0: device values replace configuration values, storage values replace both.
    spMerged = CZItemHelpers::MergeItems(spMerged, spConfig, CZItemHelpers::MergeSecondWins);
    if (spDevice) spMerged = CZItemHelpers::MergeItems(spMerged, spDevice, CZItemHelpers::MergeSecondWins);
    if (spStorages) spMerged = CZItemHelpers::MergeItems(spMerged, spStorages, CZItemHelpers::MergeSecondWins);
    CZItemAccess::CopyInto(spMerged, spConfig);
    *ppConfig = spConfig.Detach();
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

void CZMTPTransfer::CopyConfigText(const char16_t* pszKey, BSTR* pstrResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::CopyConfigText")
    if (!pstrResult) KTHROW_HR(E_POINTER);
    *pstrResult = nullptr;
    CheckIsInitialized();
    CComPtr<IZItem> spConfig = GetConfig();
    CStringW strValue;
    if (spConfig) strValue = CZItemAccess::GetString(spConfig, pszKey, ZNS_TRANSFER_CONFIG);
    zobj::CopyToBSTR(strValue, pstrResult);
  KCATCH_END_RETHROW
}

HRESULT CZMTPTransfer::get_Name(BSTR* pstrName) {
  KCATCH_BEGIN(u"CZMTPTransfer::get_Name")
    CopyConfigText(u"Name", pstrName);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

HRESULT CZMTPTransfer::get_Type(BSTR* pstrType) {
  KCATCH_BEGIN(u"CZMTPTransfer::get_Type")
    CopyConfigText(u"TransferType", pstrType);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

HRESULT CZMTPTransfer::get_UID(BSTR* pstrUID) {
  KCATCH_BEGIN(u"CZMTPTransfer::get_UID")
    CopyConfigText(u"UID", pstrUID);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

HRESULT CZMTPTransfer::get_AcceptedTypes(VARIANT* pvarTypes) {
  KCATCH_BEGIN(u"CZMTPTransfer::get_AcceptedTypes")
    ZOBJ_TIMER(kp_kfunction_);
    if (!pvarTypes) KTHROW_HR(E_POINTER);
    CheckIsInitialized();
    UpdateAcceptedTypesIfNecessary();
    CKVariant::StringVectorToVariant(pvarTypes, GetAcceptedTypes());
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransferInfo)
}

// ---- the small IZTransfer members ----

HRESULT CZMTPTransfer::IgnoredRequest(LONG /*nReserved*/) { return S_OK; }

HRESULT CZMTPTransfer::IsSupported(LONG nCode, VARIANT_BOOL* pbSupported) {
  KCATCH_BEGIN(u"CZMTPTransfer::IsSupported")
    CKLockHolder holder(m_lockObject);
    if (!pbSupported) KTHROW_HR(E_POINTER);
    constexpr LONG SUPPORTED[] = {1, 3, 4, 6, 7, 9};
    *pbSupported = std::find(std::begin(SUPPORTED), std::end(SUPPORTED), nCode) != std::end(SUPPORTED) ? VARIANT_TRUE
                                                                                                      : VARIANT_FALSE;
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

HRESULT CZMTPTransfer::UnsupportedRequest(LONG, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }

HRESULT CZMTPTransfer::WaitForObjectLock(LONG /*nReserved*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::WaitForObjectLock")
    CKLockHolder holder(m_lockObject);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

// ---- accepted types ----

void CZMTPTransfer::UpdateAcceptedTypesIfNecessary() {
  KCATCH_BEGIN(u"CZMTPTransfer::UpdateAcceptedTypesIfNecessary")
    ZOBJ_TIMER(kp_kfunction_);
    CComPtr<IZItem> spConfig = GetConfig();
    if (!spConfig || !CZItemAccess::GetModified(spConfig)) return;
    std::vector<CStringW> vecTypes;
    if (CZItemAccess::HasValue(spConfig, ACCEPTED_TYPES, ZNS_TRANSFER_CONFIG))
      vecTypes = CKVariant::VariantToStringVector(CZItemAccess::GetValue(spConfig, ACCEPTED_TYPES, ZNS_TRANSFER_CONFIG));
    if (vecTypes.empty()) {
      for (const GUID& guidContentType : m_vecContentTypes) AddDeviceSupportedFormats(vecTypes, guidContentType);
      vecTypes.insert(vecTypes.end(), std::begin(FIXED_MIME_TYPES), std::end(FIXED_MIME_TYPES));
    }
    CComVariant varTypes;
    CKVariant::StringVectorToVariant(&varTypes, vecTypes);
    CZItemAccess::SetValue(spConfig, ACCEPTED_TYPES, ZNS_TRANSFER_CONFIG, varTypes);
    {
      // Read by the worker and by host threads while this runs.
      CKLockHolder holder(m_lockConfig);
      m_vecAcceptedTypes.swap(vecTypes);
    }
    CZItemAccess::SetModified(spConfig, false);
  KCATCH_END_RETHROW
}

std::vector<CStringW> CZMTPTransfer::GetAcceptedTypes() const {
  CKLockHolder holder(m_lockConfig);
  return m_vecAcceptedTypes;
}

bool CZMTPTransfer::IsAcceptedType(const CStringW& strType) {
  KCATCH_BEGIN(u"CZMTPTransfer::IsAcceptedType")
    ZOBJ_TIMER(kp_kfunction_);
    CKLockHolder holder(m_lockConfig);
    if (!m_spConfig) return false;
    auto isEntry = [&](const CStringW& str) {
      return std::find(m_vecAcceptedTypes.begin(), m_vecAcceptedTypes.end(), str) != m_vecAcceptedTypes.end();
    };
    // audio/mpeg is accepted by audio/*.
    const int nSlash = strType.IsEmpty() ? -1 : strType.Find(u'/', 1);
    if (nSlash > 0 && isEntry(strType.Left(nSlash + 1) + u"*")) return true;
    return isEntry(u"*") || isEntry(strType);
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZMTPTransfer::GetDeviceProperties() {
  KCATCH_BEGIN(u"CZMTPTransfer::GetDeviceProperties")
    CComPtr<IZItem> spResult = CZItemAccess::CreateItem(m_classFactory);
    if (!m_strPnPID.IsEmpty()) CZItemAccess::SetString(spResult, u"PnPID", ZNS_TRANSFER_CONFIG, m_strPnPID);
    CComPtr<IZItem> spDevice = GetConfigurationProperties(u"DEVICE", m_vecConfigPropertyMap);
    if (spDevice) {
      const CStringW strMtp(kp::zhost::kNsTransferMtp);
      CZItemAccess::RemoveValue(spDevice, MTP_STORAGEID, ZNS_TRANSFER_CONFIG);
      CZItemAccess::RemoveValue(spDevice, MTP_STORAGENAME, ZNS_TRANSFER_CONFIG);
      CZItemAccess::RemoveValue(spDevice, MTP_STORAGEID, strMtp);
      CZItemAccess::RemoveValue(spDevice, MTP_STORAGENAME, strMtp);
      spResult = CZItemHelpers::MergeItems(spResult, spDevice, CZItemHelpers::MergeFirstWins);
    }

    struct SZArt {
      const PROPERTYKEY& key;
      CComVariant& value;
    } arts[] = {{WPD_RESOURCE_ICON, m_varDeviceIcon}, {WPD_RESOURCE_BRANDING_ART, m_varDeviceBrandingArt}};
    if (m_bArtCached) {
      for (const SZArt& art : arts)
        if (art.value.vt != VT_EMPTY)
          CZMTPTransferUtils::SetProperty(art.key, art.value, spResult, m_vecConfigPropertyMap);
      return spResult;
    }
    // Read at most once per object, whatever the answer; a failure is not the host's concern.
    try {
      for (const SZArt& art : arts) {
        if (CZMTPTransferUtils::GetMatchingProperties(art.key, m_vecConfigPropertyMap).empty()) continue;
        CKBufSafeArray buf;
        if (!GetResource(u"DEVICE", art.key, buf)) continue;
        CComVariant value;
        buf.Detach(&value);
        art.value = value;
        CZMTPTransferUtils::SetProperty(art.key, art.value, spResult, m_vecConfigPropertyMap);
      }
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
    }
    m_bArtCached = true;
    return spResult;
  KCATCH_END_RETHROW
}

// ---- content types and device formats ----

void CZMTPTransfer::SetContentTypesSupportedByTransfer() {
  KCATCH_BEGIN(u"CZMTPTransfer::SetContentTypesSupportedByTransfer")
    m_vecContentTypes.insert(m_vecContentTypes.end(),
                             {WPD_CONTENT_TYPE_FOLDER, WPD_CONTENT_TYPE_IMAGE, WPD_CONTENT_TYPE_DOCUMENT,
                              WPD_CONTENT_TYPE_AUDIO, WPD_CONTENT_TYPE_VIDEO, WPD_CONTENT_TYPE_PLAYLIST,
                              WPD_CONTENT_TYPE_GENERIC_FILE, WPD_CONTENT_TYPE_UNSPECIFIED});
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::IsContentTypeSupportedByTransfer(REFGUID guidContentType) const {
  return std::find(m_vecContentTypes.begin(), m_vecContentTypes.end(), guidContentType) != m_vecContentTypes.end();
}

void CZMTPTransfer::AddDeviceSupportedFormats(std::vector<CStringW>& vecTypes, REFGUID guidContentType) {
  KCATCH_BEGIN(u"CZMTPTransfer::AddDeviceSupportedFormats")
    for (const GUID& guidFormat : GetFormatCodes(guidContentType)) {
      CStringW strType = CZMTPTransferUtils::FormatCodeToString(guidFormat, guidContentType);
      if (!strType.IsEmpty()) vecTypes.push_back(strType);
    }
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::IsPlaylistItem(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::IsPlaylistItem")
    const CStringW strType = CZItemAccess::GetString(pItem, u"ItemType", ZNS_METADATA);
    if (std::none_of(std::begin(PLAYLIST_TYPES), std::end(PLAYLIST_TYPES),
                     [&](const char16_t* psz) { return strType.CompareNoCase(psz) == 0; }))
      return false;
    const CStringW strMetadata(kp::zhost::kNsMetadata);
    // A link item is no playlist.
    return !CZItemAccess::HasValue(pItem, u"FromGUID", strMetadata) &&
           !CZItemAccess::HasValue(pItem, u"ToGUID", strMetadata);
  KCATCH_END_RETHROW
}
