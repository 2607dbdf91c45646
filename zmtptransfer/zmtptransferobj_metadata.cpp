// CZMTPTransfer: the WPD values of one device object become the properties of a host item.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/ktime.h>

#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

namespace {

// The text of a string value; false when the set has none of that key.
bool ReadText(IPortableDeviceValues* pValues, REFPROPERTYKEY key, CStringW& strText) {
  LPWSTR psz = nullptr;
  if (FAILED(pValues->GetStringValue(key, &psz))) return false;
  strText = zwpd::TakeString(psz);
  return true;
}

// The value of a key when it has exactly the type vt.
bool ReadTyped(IPortableDeviceValues* pValues, REFPROPERTYKEY key, VARTYPE vt, zwpd::PropVariant& pv) {
  return SUCCEEDED(pValues->GetValue(key, &pv)) && pv.Get().vt == vt;
}

}  // namespace

void CZMTPTransfer::GetMetadataFromObject(IPortableDeviceValues* pValues, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::GetMetadataFromObject")
    if (!pValues || !pItem) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    SetMandatoryPropertiesToItem(pValues, pItem);
    // What the item holds now (its "ItemType") tells whether it is a playlist.
    if (CZMTPTransferUtils::GetContentType(pItem, m_vecObjectPropertyMap, CStringW()) == WPD_CONTENT_TYPE_PLAYLIST)
      SetReferencePropertiesToItem(pValues, pItem);
    // Mapped rows come last: they replace mandatory values of the same name.
    SetPropertiesToItem(m_vecObjectPropertyMap, pValues, pItem);
    SetStoragePath(pValues, pItem);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::SetMandatoryPropertiesToItem(IPortableDeviceValues* pValues, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetMandatoryPropertiesToItem")
    if (!pValues || !pItem) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    GUID guidContentType = GUID_NULL;
    if (FAILED(pValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guidContentType)) ||
        !IsContentTypeSupportedByTransfer(guidContentType))
      return;

    CStringW strFilename;
    ReadText(pValues, WPD_OBJECT_ORIGINAL_FILE_NAME, strFilename);

    const CStringW strType = GetObjectType(pValues);
    if (!strType.IsEmpty()) CZItemAccess::SetString(pItem, u"ItemType", ZNS_METADATA, strType);

    // A media title that exists wins even when it is empty.
    CStringW strTitle;
    if (!ReadText(pValues, WPD_MEDIA_TITLE, strTitle) && !ReadText(pValues, WPD_OBJECT_NAME, strTitle)) {
      if (!strFilename.IsEmpty()) {
        strTitle = CKFileUtilities::GetFilenameWithoutExtension(strFilename);
        // A name that begins with its only dot keeps it.
        if (strTitle.IsEmpty()) strTitle = strFilename;
      } else {
        strTitle = u"Unknown";
      }
    }
    CZItemAccess::SetString(pItem, u"Title", ZNS_METADATA, strTitle);

    zwpd::PropVariant pv;
    if (ReadTyped(pValues, WPD_OBJECT_DATE_CREATED, VT_DATE, pv))
      CZItemAccess::SetValue(pItem, u"CreationDate", ZNS_METADATA,
                             CComVariant(CKTime::TimeToLocalTime(pv.Get().date), VT_DATE));
    if (ReadTyped(pValues, WPD_OBJECT_DATE_MODIFIED, VT_DATE, pv))
      CZItemAccess::SetValue(pItem, u"LastModifiedDate", ZNS_METADATA, CComVariant(pv.Get().date, VT_DATE));
    if (ReadTyped(pValues, WPD_OBJECT_IS_DRM_PROTECTED, VT_BOOL, pv))
      CZItemAccess::SetValue(pItem, u"Protected", CStringW(kp::zhost::kNsMetadata),
                             CComVariant(pv.Get().boolVal != 0));
  KCATCH_END_RETHROW
}
