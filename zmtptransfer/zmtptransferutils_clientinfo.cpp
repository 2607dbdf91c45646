// CZMTPTransferUtils: the WPD client information, the file count and size of a send, and the
// device object test.
#include "zmtptransfer/zmtptransferutils.h"

#include "zmtptransfer/zitemaccess.h"

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/klogging.h>

#include <platform/com/comdef.h>
#include <platform/wpd/wpdconstants.h>

namespace {

constexpr const char16_t* VALUES_CLASS = u"PortableDeviceTypesLib::PortableDeviceValues";
constexpr const char16_t* DEFAULT_CLIENT_NAME = u"ZPlatform";
// SECURITY_IMPERSONATION: the driver may act as the client, as every WPD client asks.
constexpr ULONG CLIENT_SECURITY_QUALITY_OF_SERVICE = 0x20000;
constexpr const char16_t* URI = u"URI";
constexpr const char16_t* LIST_ITEMS = u"ListItems";
constexpr const char16_t* DEVICE_OBJECT_ID = u"DEVICE";

bool HasLocalFile(IZItem* pItem) { return CZItemAccess::HasValue(pItem, URI, kp::zhost::kNsMetadata); }

}  // namespace

CComPtr<IPortableDeviceValues> CZMTPTransferUtils::GetClientInformation(IZItem* pConfig) {
  CComPtr<IPortableDeviceValues> values;
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetClientInformation")
    CComPtr<IUnknown> unknown;
    CKCOMUtils::CreateObject(unknown, CLSID_PortableDeviceValues, VALUES_CLASS);
    kp::com::ThrowIfFailed(unknown.QueryInterface(&values), unknown, IID_IUnknown);

    CStringW strName = DEFAULT_CLIENT_NAME;
    if (CZItemAccess::HasValue(pConfig, u"ClientName", ZNS_TRANSFER_CONFIG))
      strName = CZItemAccess::GetString(pConfig, u"ClientName", ZNS_TRANSFER_CONFIG);
    kp::com::ThrowIfFailed(values->SetStringValue(WPD_CLIENT_NAME, strName), values, IID_IPortableDeviceValues);

    struct SVersion {
      const char16_t* name;
      PROPERTYKEY key;
    };
    for (const SVersion& version : {SVersion{u"ClientMajorVersion", WPD_CLIENT_MAJOR_VERSION},
                                    SVersion{u"ClientMinorVersion", WPD_CLIENT_MINOR_VERSION},
                                    SVersion{u"ClientRevision", WPD_CLIENT_REVISION}}) {
      UINT nValue = 0;
      if (CZItemAccess::HasValue(pConfig, version.name, ZNS_TRANSFER_CONFIG))
        nValue = CZItemAccess::GetUInt(pConfig, version.name, ZNS_TRANSFER_CONFIG);
      kp::com::ThrowIfFailed(values->SetUnsignedIntegerValue(version.key, nValue), values, IID_IPortableDeviceValues);
    }
    kp::com::ThrowIfFailed(
        values->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, CLIENT_SECURITY_QUALITY_OF_SERVICE),
        values, IID_IPortableDeviceValues);
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return values;
}

ULONG CZMTPTransferUtils::GetNumberOfFiles(IZEnum* pList) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetNumberOfFiles")
    if (pList == nullptr) return 0;
    ULONG nFiles = 0;
    const LONG nItems = CZItemAccess::GetCount(pList);
    for (LONG i = 0; i < nItems; ++i) {
      CComPtr<IZItem> item = CZItemAccess::GetItem(pList, i);
      if (HasLocalFile(item)) ++nFiles;
      if (!CZItemAccess::HasValue(item, LIST_ITEMS, kp::zhost::kNsTransferMtp)) continue;
      // The tracks of a list item; their own lists are not looked at.
      CComPtr<IZEnum> tracks = CZItemAccess::GetList(item, LIST_ITEMS, kp::zhost::kNsTransferMtp);
      if (!tracks) KTHROW_HR(E_POINTER);
      const LONG nTracks = CZItemAccess::GetCount(tracks);
      for (LONG j = 0; j < nTracks; ++j) {
        CComPtr<IZItem> track = CZItemAccess::AsItem(CZItemAccess::GetElement(tracks, j));
        if (track && HasLocalFile(track)) ++nFiles;
      }
    }
    return nFiles;
  KCATCH_END_RETHROW
}

ULONGLONG CZMTPTransferUtils::GetFileSize(IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::GetFileSize")
    if (pItem == nullptr || !CZItemAccess::HasValue(pItem, URI, ZNS_METADATA)) return 0;
    const CStringW strUri = CZItemAccess::GetString(pItem, URI, ZNS_METADATA);
    return strUri.IsEmpty() ? 0 : CKFileUtilities::GetFileSize(strUri);
  KCATCH_END_RETHROW
}

bool CZMTPTransferUtils::IsDeviceObject(IZItem* pItem, const CZPropertyMap& objectMap) {
  KCATCH_BEGIN(u"CZMTPTransferUtils::IsDeviceObject")
    for (const SZPropertyMapEntry& row : GetMatchingProperties(WPD_OBJECT_PERSISTENT_UNIQUE_ID, objectMap)) {
      if (CZItemAccess::HasValue(pItem, row.strName, row.strNamespace))
        return CZItemAccess::GetString(pItem, row.strName, row.strNamespace) == DEVICE_OBJECT_ID;
    }
    return false;
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return false;
}
