// CZMTPTransfer: the WPD values of an object that a send creates or updates, from one host
// item: file names, format and content type, the release date of a year, the DRM flag, and
// every item property the property maps join to a key the phone supports.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferobj_ops.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/ktime.h>

#include <platform/com/propvariant.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <cmath>

namespace {

constexpr int MAX_FILE_NAME = 90;
// Release years the date conversion takes; any other year sets no date.
constexpr int MIN_YEAR = 100;
constexpr int MAX_YEAR = 9999;

// The file name cut to 90 characters with its extension kept; an extension that long
// leaves only the cut of the whole name.
CStringW CutFileName(const CStringW& strFileName) {
  if (strFileName.GetLength() <= MAX_FILE_NAME) return strFileName;
  const CStringW strExtension = CKFileUtilities::GetFileExtension(strFileName);
  if (strExtension.GetLength() >= MAX_FILE_NAME) return zops::CutText(strFileName, MAX_FILE_NAME);
  return zops::CutText(strFileName, MAX_FILE_NAME - strExtension.GetLength()) + strExtension;
}

// The leading decimal integer of the text, 0 when it starts with none; far too many digits
// give a number above every year.
int LeadingInteger(const CStringW& strText) {
  int nValue = 0;
  for (int i = 0; i < strText.GetLength(); ++i) {
    const char16_t c = strText.GetAt(i);
    if (c < u'0' || c > u'9') break;
    nValue = nValue * 10 + (c - u'0');
    if (nValue > MAX_YEAR) return MAX_YEAR + 1;
  }
  return nValue;
}

// One property of an item, as its enumeration gives it.
struct SZItemProperty {
  CStringW strName;
  CStringW strNamespace;
  CComVariant varValue;
};

std::vector<SZItemProperty> ReadProperties(IZItem* pItem) {
  std::vector<SZItemProperty> vecProperties;
  CComPtr<IZProperties> spProperties = CZItemAccess::GetProperties(pItem);
  CComPtr<IUnknown> spUnknown;
  CZItemAccess::Check(spProperties->get__NewEnum(&spUnknown), spProperties, IID_IZProperties);
  if (!spUnknown) CZItemAccess::Check(E_POINTER, spProperties, IID_IZProperties);
  CComPtr<IEnumVARIANT> spEnum;
  CZItemAccess::Check(spUnknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&spEnum)), spUnknown,
                      IID_IEnumVARIANT);
  for (;;) {
    CComVariant varElement;
    ULONG nFetched = 0;
    if (CZItemAccess::Check(spEnum->Next(1, &varElement, &nFetched), spEnum, IID_IEnumVARIANT) != S_OK ||
        nFetched == 0)
      break;
    CComQIPtr<IZProperty> spProperty(zops::ObjectOf(varElement));
    if (!spProperty) CZItemAccess::Check(DISP_E_TYPEMISMATCH, spEnum, IID_IEnumVARIANT);
    CComBSTR bstrName;
    CComBSTR bstrNamespace;
    SZItemProperty property;
    CZItemAccess::Check(spProperty->get_Name(&bstrName), spProperty, IID_IZProperty);
    CZItemAccess::Check(spProperty->get_Namespace(&bstrNamespace), spProperty, IID_IZProperty);
    CZItemAccess::Check(spProperty->get_Value(&property.varValue), spProperty, IID_IZProperty);
    property.strName = CStringW(bstrName.View());
    property.strNamespace = CStringW(bstrNamespace.View());
    vecProperties.push_back(std::move(property));
  }
  return vecProperties;
}

}  // namespace

void CZMTPTransfer::SetMetadataToObject(IZItem* pItem, IPortableDeviceValues* pValues, GUID& guidFormat,
                                        GUID& guidContentType, bool& bIsDeviceObject) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetMetadataToObject")
    if (!pValues) KTHROW_HR(E_POINTER);
    bIsDeviceObject = CZMTPTransferUtils::IsDeviceObject(pItem, m_vecObjectPropertyMap);
    bool bMapped = true;
    if (!bIsDeviceObject) {
      CStringW strFileName;
      if (zops::HasMetadata(pItem, zops::URI)) {
        const CStringW strURI = CZItemAccess::GetString(pItem, zops::URI, static_cast<LONG>(ZNS_METADATA));
        if (!strURI.IsEmpty()) {
          strFileName = CKFileUtilities::GetFilenameFromPath(strURI);
          CStringW strStem = CKFileUtilities::GetFilenameWithoutExtension(strURI);
          if (strStem.IsEmpty()) strStem = strFileName;
          strFileName = CutFileName(strFileName);
          ZTHROW_IF_FAILED(pValues->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, strFileName));
          ZTHROW_IF_FAILED(pValues->SetStringValue(WPD_OBJECT_NAME, strStem));
        }
      }
      guidFormat = CZMTPTransferUtils::GetFormatCode(pItem, m_vecObjectPropertyMap);
      if (IsSupportedProperty(guidFormat, WPD_OBJECT_FORMAT))
        ZTHROW_IF_FAILED(pValues->SetGuidValue(WPD_OBJECT_FORMAT, guidFormat));
      const GUID guidType = CZMTPTransferUtils::GetContentType(pItem, m_vecObjectPropertyMap, strFileName);
      bMapped = IsContentTypeSupportedByTransfer(guidType);
      if (bMapped) {
        ZTHROW_IF_FAILED(pValues->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, guidType));
        guidContentType = guidType;
        if (CZItemAccess::HasValue(pItem, u"Year", static_cast<LONG>(ZNS_BRISALTO))) {
          const CStringW strYear = CZItemAccess::GetString(pItem, u"Year", static_cast<LONG>(ZNS_BRISALTO));
          if (!strYear.IsEmpty()) {
            const int nYear = LeadingInteger(strYear);
            if (nYear >= MIN_YEAR && nYear <= MAX_YEAR) {
              PROPVARIANT pv;
              PropVariantInit(&pv);
              pv.vt = VT_DATE;
              pv.date = CKTime::ToDATE(static_cast<WORD>(nYear), 1, 1, 0, 0, 0, 0);
              ZTHROW_IF_FAILED(pValues->SetValue(WPD_MEDIA_RELEASE_DATE, &pv));
            } else {
              CKLogging::Log(KLOG_DEBUG, u"No release date for the year '%s'\n", strYear);
            }
          }
        }
      }
    }
    // An item of a type the transfer does not handle gets no more than its names and format.
    if (!bMapped) return;

    if (CZItemAccess::HasValue(pItem, u"Protected", kp::zhost::kNsMetadata)) {
      const CComVariant varProtected = CZItemAccess::GetValue(pItem, u"Protected", kp::zhost::kNsMetadata);
      const bool bProtected = varProtected.vt == VT_BOOL && varProtected.boolVal != VARIANT_FALSE;
      ZTHROW_IF_FAILED(pValues->SetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, bProtected ? TRUE : FALSE));
    }

    for (const SZItemProperty& property : ReadProperties(pItem)) {
      const CZSendPropertyKey cacheKey(property.strName, property.strNamespace);
      CZPropertyMap vecRecords;
      auto it = m_mapSendPropertyCache.find(cacheKey);
      if (it != m_mapSendPropertyCache.end() && !it->second.empty()) {
        vecRecords = it->second;
      } else {
        vecRecords =
            CZMTPTransferUtils::GetMatchingProperties(property.strName, property.strNamespace, m_vecObjectPropertyMap);
        m_mapSendPropertyCache[cacheKey] = vecRecords;
      }
      // The configuration rows describe the device and its storages: on a file object they
      // would overwrite its name or id.
      if (bIsDeviceObject) {
        const CZPropertyMap vecConfig =
            CZMTPTransferUtils::GetMatchingProperties(property.strName, property.strNamespace, m_vecConfigPropertyMap);
        vecRecords.insert(vecRecords.end(), vecConfig.begin(), vecConfig.end());
      }
      for (const SZPropertyMapEntry& record : vecRecords) {
        const bool bSupported = bIsDeviceObject && !IsEqualPropertyKey(record.key, WPD_OBJECT_FORMAT)
                                    ? IsSupportedProperty(CStringW(WPD_DEVICE_OBJECT_ID), record.key)
                                    : IsSupportedProperty(guidFormat, record.key);
        if (!bSupported) continue;
        if (IsEqualPropertyKey(record.key, WPD_MEDIA_DURATION) && property.strName == u"Duration" &&
            property.strNamespace == kp::zhost::kNsMetadata) {
          CComVariant varSeconds;
          if (FAILED(::VariantChangeType(&varSeconds, &property.varValue, 0, VT_R8))) continue;
          const double dMilliseconds = std::trunc(varSeconds.dblVal * 1000.0);
          // A negative or endless duration is no duration.
          if (!(dMilliseconds >= 0.0 && dMilliseconds < 1.8e19)) continue;
          ZTHROW_IF_FAILED(pValues->SetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION,
                                                                 static_cast<ULONGLONG>(dMilliseconds)));
          continue;
        }
        zwpd::PropVariant pv;
        if (FAILED(::VariantToPropVariant(&property.varValue, &pv))) continue;
        pValues->SetValue(record.key, &pv.Get());
      }
    }
  KCATCH_END_RETHROW
}
