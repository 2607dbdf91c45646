// CZMTPTransferWPDBase: device values become host items through the property maps; storage
// paths, playlist references and object types; the readers of single values.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/kguid.h>
#include <kutilitylib/kvariant.h>

#include <platform/atl/atlvariant.h>
#include <platform/com/oleauto.h>
#include <platform/zhost/znamespaces.h>

#include <set>

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;

// The VARIANT type a map row's type name asks for; VT_EMPTY for a name it does not know.
VARTYPE TargetType(const CStringW& strType) {
  struct Row {
    const char16_t* name;
    VARTYPE vt;
  };
  static constexpr Row kTypes[] = {{u"string", VT_BSTR}, {u"guid", VT_BSTR}, {u"int", VT_I4},
                                   {u"float", VT_R8},    {u"date", VT_DATE}, {u"bool", VT_BOOL}};
  for (const Row& row : kTypes)
    if (strType == row.name) return row.vt;
  return VT_EMPTY;
}

// A track name whose last extension is "pla" or "aac" shows without it.
bool StripsForTitle(const CStringW& strText) {
  const int nDot = strText.ReverseFind(u'.');
  if (nDot < 0) return false;
  const CStringW strAfter = strText.Mid(nDot + 1);
  return strAfter == u"pla" || strAfter == u"aac";
}

// The object id, storage id or parent id of a value set, as GetStoragePath needs them.
CStringW RequiredText(IPortableDeviceValues* pValues, REFPROPERTYKEY key) {
  KFUNCTION(u"CZMTPTransferWPDBase::GetStoragePath");
  LPWSTR psz = nullptr;
  if (FAILED(pValues->GetStringValue(key, &psz))) KTHROW_ERROR(KERR_INVALID_PARAMETER);
  const CStringW str = zwpd::TakeString(psz);
  if (str.IsEmpty()) KTHROW_ERROR(KERR_INVALID_PARAMETER);
  return str;
}

void RequireValues(IPortableDeviceValues* pValues) {
  KFUNCTION(u"CZMTPTransferWPDBase::RequireValues");
  if (!pValues) KTHROW_HR(E_POINTER);
}

// What take() makes of the key's value when it has exactly the type vt, else T().
template <class T, class Take>
T ReadExactly(IPortableDeviceValues* pValues, REFPROPERTYKEY key, VARTYPE vt, Take&& take) {
  RequireValues(pValues);
  zwpd::PropVariant pv;
  if (FAILED(pValues->GetValue(key, &pv)) || pv.Get().vt != vt) return T();
  return take(pv.Get());
}

}  // namespace

void CZMTPTransferWPDBase::SetPropertiesToItem(const CZPropertyMap& map, IPortableDeviceValues* pValues,
                                               IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SetPropertiesToItem")
    if (!pValues) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    if (map.empty()) return;
    DWORD nCount = 0;
    ZTHROW_IF_FAILED(pValues->GetCount(&nCount));
    for (DWORD i = 0; i < nCount; ++i) {
      PROPERTYKEY key{};
      zwpd::PropVariant pv;
      if (FAILED(pValues->GetAt(i, &key, &pv))) continue;
      const PROPERTYKEY keyRead = key;
      const VARTYPE vtWPD = pv.Get().vt;
      if (vtWPD == VT_DISPATCH || vtWPD == VT_ERROR || vtWPD == VT_UNKNOWN) continue;
      // The VARIANT every row of the key starts from.  Types that only a PROPVARIANT holds
      // cannot be copied into one, except a GUID for the rows that want its text.
      CComVariant var;
      const bool bGuid = vtWPD == VT_CLSID;
      if (vtWPD == VT_LPWSTR) {
        var = pv.Get().pwszVal ? pv.Get().pwszVal : u"";
      } else if (bGuid) {
        if (!pv.Get().puuid) continue;
      } else if (vtWPD == VT_LPSTR || FAILED(PropVariantToVariant(&pv.Get(), &var))) {
        continue;
      }
      // The rows of the key in map order, read in place: a copy of them for every value was a
      // good part of what an enumerated object cost.
      for (const SZPropertyMapEntry& row : map) {
        if (row.key.pid != keyRead.pid || row.key.fmtid != keyRead.fmtid) continue;
        if (bGuid) {
          if (row.strType != u"guid") continue;
          var = CKGUID::GUIDToString(*pv.Get().puuid, false).GetString();
        }
        const bool bSchemaRow = row.strNamespace == kNsMetadata;
        if (keyRead == WPD_MEDIA_DURATION && vtWPD == VT_UI8 && row.strName == u"Duration" && bSchemaRow) {
          var = static_cast<double>(pv.Get().ullVal) / 1000.0;
        } else if (keyRead == WPD_OBJECT_NAME && vtWPD == VT_LPWSTR && row.strName == u"Title" && bSchemaRow) {
          const CStringW strText(pv.Get().pwszVal);
          if (StripsForTitle(strText)) var = strText.Left(strText.ReverseFind(u'.')).GetString();
        }
        if (!row.strType.IsEmpty()) {
          const VARTYPE vt = TargetType(row.strType);
          if (vt == VT_EMPTY || FAILED(VariantChangeType(&var, &var, 0, vt)) || var.vt != vt) continue;
        }
        if (!pItem) KTHROW_HR(E_POINTER);
        CZItemAccess::SetValue(pItem, row.strName, row.strNamespace, var);
      }
    }
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZMTPTransferWPDBase::GetConfigurationProperties(const CStringW& strObjectId,
                                                                 const CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetConfigurationProperties")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IZItem> spItem = CZItemAccess::CreateItem(m_itemFactory);
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(nullptr, strObjectId);
    if (spValues) SetPropertiesToItem(map, spValues, spItem);
    return spItem;
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZMTPTransferWPDBase::GetStorageProperties(const CZPropertyMap& map) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetStorageProperties")
    if (!HasDevice()) KTHROW_ERROR(ZERR_NOT_INITIALIZED);
    CComPtr<IZItem> spResult = CZItemAccess::CreateItem(m_itemFactory);
    CComPtr<IZEnum> spList = CZItemAccess::CreateList(m_itemFactory);
    LONGLONG nFree = 0, nTotal = 0;
    int nStorages = 0;
    CComPtr<IPortableDeviceCapabilities> spCapabilities = GetCapabilitiesPtr();
    CComPtr<IPortableDevicePropVariantCollection> spStorages;
    DWORD nCount = 0;
    if (FAILED(spCapabilities->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &spStorages)) || !spStorages ||
        FAILED(spStorages->GetCount(&nCount)))
      nCount = 0;
    for (DWORD i = 0; i < nCount; ++i) {
      zwpd::PropVariant pvId;
      if (FAILED(spStorages->GetAt(i, &pvId)) || !pvId.IsText() || pvId.Text()[0] == 0) continue;
      CComPtr<IZItem> spStorage = GetConfigurationProperties(pvId.Text(), map);
      CComPtr<IZItem> spPart = CZItemAccess::CreateItem(m_itemFactory);
      CComPtr<IZProperties> spProps = CZItemAccess::GetProperties(spStorage);
      CComPtr<IUnknown> spEnumUnknown;
      CZItemAccess::Check(spProps->get__NewEnum(&spEnumUnknown), spProps, __uuidof(IZProperties));
      CComPtr<IEnumVARIANT> spEnum;
      CZItemAccess::Check(spEnumUnknown.QueryInterface(&spEnum), spEnumUnknown, IID_IUnknown);
      bool bAny = false;
      for (;;) {
        CComVariant varProperty;
        ULONG nFetched = 0;
        if (CZItemAccess::Check(spEnum->Next(1, &varProperty, &nFetched), spEnum, __uuidof(IEnumVARIANT)) != S_OK ||
            nFetched == 0)
          break;
        CComPtr<IZProperty> spProperty;
        if (varProperty.vt != VT_DISPATCH || !varProperty.pdispVal ||
            FAILED(varProperty.pdispVal->QueryInterface(&spProperty)))
          continue;
        CComBSTR bstrName, bstrNamespace;
        CComVariant varValue;
        CZItemAccess::Check(spProperty->get_Name(&bstrName), spProperty, __uuidof(IZProperty));
        CZItemAccess::Check(spProperty->get_Value(&varValue), spProperty, __uuidof(IZProperty));
        CZItemAccess::Check(spProperty->get_Namespace(&bstrNamespace), spProperty, __uuidof(IZProperty));
        CStringW strName(bstrName.View());
        const CStringW strNamespace(bstrNamespace.View());
        bAny = true;
        CZItemAccess::SetValue(spPart, strName, strNamespace, varValue);
        if (CKVariant::IsInteger(varValue)) {
          if (strName == u"FreeMemory") nFree += CKVariant::ToInt(varValue);
          if (strName == u"TotalMemory") nTotal += CKVariant::ToInt(varValue);
        }
        // The suffix follows the storage's place in WPD's answer.
        if (i != 0) strName.AppendFormat(u" (%d)", static_cast<int>(i + 1));
        CZItemAccess::SetValue(spResult, strName, strNamespace, varValue);
      }
      if (bAny) {
        ++nStorages;
        CZItemAccess::AddUnknown(spList, spPart);
      }
    }
    if (CZItemAccess::GetCount(spList) > 0)
      CZItemAccess::SetValue(spResult, u"Storages", ZNS_TRANSFER_CONFIG, CComVariant(static_cast<IUnknown*>(spList)));
    CZItemAccess::SetValue(spResult, u"NumberOfStorages", ZNS_TRANSFER_CONFIG, CComVariant(nStorages, VT_INT));
    CZItemAccess::SetValue(spResult, u"FreeMemory", ZNS_TRANSFER_CONFIG, CComVariant(nFree));
    CZItemAccess::SetValue(spResult, u"TotalMemory", ZNS_TRANSFER_CONFIG, CComVariant(nTotal));
    return spResult;
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::SetStoragePath(IPortableDeviceValues* pValues, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SetStoragePath")
    if (!pValues) return;
    const CStringW strPath = GetStoragePath(pValues, CStringW());
    CZItemAccess::SetValue(pItem, u"StoragePath", kNsTransferItem, CComVariant(strPath.GetString()));
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
}

CStringW CZMTPTransferWPDBase::GetStoragePath(IPortableDeviceValues* pValues, const CStringW& strRootId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetStoragePath")
    RequireValues(pValues);
    const CStringW strObjectId = RequiredText(pValues, WPD_OBJECT_ID);
    if (strObjectId == strRootId) return CStringW();
    const CStringW strStorageId = RequiredText(pValues, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID);
    CStringW strCurrent = RequiredText(pValues, WPD_OBJECT_PARENT_ID);
    CStringW strPrevious = strObjectId;
    CStringW strPath;
    // A chain of parents that comes round again would be walked for ever.
    std::set<CStringW> setSeen{strObjectId};
    while (!strCurrent.IsEmpty()) {
      if (strCurrent == strPrevious || !setSeen.insert(strCurrent).second) break;
      if (strCurrent == strRootId || strCurrent == strStorageId || strCurrent == WPD_DEVICE_OBJECT_ID) return strPath;
      const CStringW strName = GetFolderName(strCurrent);
      if (strName.IsEmpty()) {
        CKException error(KERR_UNDEFINED, KPOS);
        error.AddInfo(u"ObjectId", strCurrent);
        throw error;
      }
      strPath = strPath.IsEmpty() ? strName : strName + u"/" + strPath;
      strPrevious = strCurrent;
      strCurrent = GetStringObjectProperty(WPD_OBJECT_PARENT_ID, strCurrent);
    }
    CKException error(KERR_UNDEFINED, KPOS);
    error.AddInfo(u"ObjectId", strObjectId);
    throw error;
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetFolderName(const CStringW& strObjectId) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetFolderName")
    static const std::vector<PROPERTYKEY> kKeys{WPD_OBJECT_NAME, WPD_OBJECT_PARENT_ID, WPD_OBJECT_ORIGINAL_FILE_NAME,
                                                WPD_OBJECT_CONTENT_TYPE, WPD_FUNCTIONAL_OBJECT_CATEGORY};
    CComPtr<IPortableDeviceValues> spValues = GetObjectProperties(&kKeys, strObjectId);
    if (!spValues) return CStringW();
    auto text = [&spValues](REFPROPERTYKEY key, CStringW& str) {
      LPWSTR psz = nullptr;
      if (FAILED(spValues->GetStringValue(key, &psz))) return false;
      str = zwpd::TakeString(psz);
      return true;
    };
    CStringW strName;
    if (strObjectId == WPD_DEVICE_OBJECT_ID) return text(WPD_OBJECT_NAME, strName) ? strName : CStringW();
    GUID guidType = GUID_NULL;
    if (FAILED(spValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guidType))) return CStringW();
    if (guidType == WPD_CONTENT_TYPE_FOLDER) {
      if (text(WPD_OBJECT_NAME, strName) || text(WPD_OBJECT_ORIGINAL_FILE_NAME, strName)) return strName;
      return CStringW();
    }
    GUID guidCategory = GUID_NULL;
    if (guidType == WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT &&
        SUCCEEDED(spValues->GetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, &guidCategory)) &&
        guidCategory == WPD_FUNCTIONAL_CATEGORY_STORAGE && text(WPD_OBJECT_NAME, strName))
      return strName;
    return CStringW();
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::SetReferencePropertiesToItem(IPortableDeviceValues* pValues, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::SetReferencePropertiesToItem")
    const std::vector<CStringW> vecPUOIDs = GetReferences(pValues);
    if (vecPUOIDs.empty()) return;
    CZItemAccess::SetValue(pItem, u"List", kNsTransferMtp, CComVariant(true));
    CZItemAccess::SetValue(pItem, u"Count", kNsTransferMtp,
                           CComVariant(static_cast<unsigned int>(vecPUOIDs.size()), VT_UINT));
    CComPtr<IZEnum> spList = CZItemAccess::CreateList(m_itemFactory);
    for (size_t k = 0; k < vecPUOIDs.size(); ++k) {
      CStringW strName;
      strName.Format(u"%s (%d)", u"ReferencePUOID", static_cast<int>(k + 1));
      const CComVariant varPUOID(vecPUOIDs[k].GetString());
      CZItemAccess::SetValue(pItem, strName, kNsTransferMtp, varPUOID);
      CComPtr<IZItem> spReference = CZItemAccess::CreateItem(m_itemFactory);
      CZItemAccess::SetValue(spReference, u"PUOID", kNsTransferMtp, varPUOID);
      CZItemAccess::AddUnknown(spList, spReference);
    }
    if (CZItemAccess::GetCount(spList) > 0)
      CZItemAccess::SetValue(pItem, u"References", kNsTransferMtp, CComVariant(static_cast<IUnknown*>(spList)));
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetOriginalFilename(IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetOriginalFilename")
    if (!pValues) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    LPWSTR psz = nullptr;
    if (FAILED(pValues->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &psz))) return CStringW();
    return zwpd::TakeString(psz);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectType(IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectType")
    RequireValues(pValues);
    GUID guidFormat = GUID_NULL;
    if (FAILED(pValues->GetGuidValue(WPD_OBJECT_FORMAT, &guidFormat))) return CStringW();
    GUID guidContentType = GUID_NULL;
    if (FAILED(pValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guidContentType))) guidContentType = GUID_NULL;
    return GetObjectType(guidFormat, pValues, guidContentType);
  KCATCH_END_RETHROW
}

CStringW CZMTPTransferWPDBase::GetObjectType(REFGUID guidObjectFormat, IPortableDeviceValues* pValues,
                                             REFGUID guidContentType) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::GetObjectType")
    RequireValues(pValues);
    const CStringW strFilename = GetOriginalFilename(pValues);
    GUID guidFormat = guidObjectFormat;
    GUID guidType = guidContentType;
    if (guidFormat == WPD_OBJECT_FORMAT_UNSPECIFIED && !strFilename.IsEmpty())
      guidFormat = CZMTPTransferUtils::GetFormatCodeFromFile(strFilename);
    if (guidType == WPD_CONTENT_TYPE_UNSPECIFIED) guidType = GUID_NULL;
    if (guidFormat == WPD_OBJECT_FORMAT_MP4 && guidType != WPD_CONTENT_TYPE_AUDIO &&
        CKFileUtilities::GetFileExtension(strFilename).CompareNoCase(u".m4a") == 0)
      guidType = WPD_CONTENT_TYPE_AUDIO;
    return CZMTPTransferUtils::FormatCodeToString(guidFormat, guidType);
  KCATCH_END_RETHROW
}

bool CZMTPTransferWPDBase::IsFolder(IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::IsFolder")
    RequireValues(pValues);
    GUID guidType = GUID_NULL;
    return SUCCEEDED(pValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guidType)) && guidType == WPD_CONTENT_TYPE_FOLDER;
  KCATCH_END_RETHROW
}

ULONG ReadUI4Value(IPortableDeviceValues* pValues, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"ReadUI4Value")
    return ReadExactly<ULONG>(pValues, key, VT_UI4, [](const PROPVARIANT& pv) { return pv.ulVal; });
  KCATCH_END_RETHROW
}

CStringW ReadStringValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"ReadStringValue")
    return ReadExactly<CStringW>(pValues, key, VT_LPWSTR, [](const PROPVARIANT& pv) { return CStringW(pv.pwszVal); });
  KCATCH_END_RETHROW
}

DATE ReadDateValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"ReadDateValue")
    return ReadExactly<DATE>(pValues, key, VT_DATE, [](const PROPVARIANT& pv) { return pv.date; });
  KCATCH_END_RETHROW
}

GUID ReadGuidValue(IPortableDeviceValues* pValues, REFPROPERTYKEY key) {
  KCATCH_BEGIN(u"ReadGuidValue")
    RequireValues(pValues);
    GUID guid = GUID_NULL;
    return SUCCEEDED(pValues->GetGuidValue(key, &guid)) ? guid : GUID_NULL;
  KCATCH_END_RETHROW
}

CStringW StripExtension(const CStringW& strText) {
  const int nDot = strText.ReverseFind(u'.');
  return nDot < 0 ? strText : strText.Left(nDot);
}
