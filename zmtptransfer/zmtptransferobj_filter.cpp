// CZMTPTransfer: the enumeration filters.  A filter is a host list of filter items, or one
// filter item; each holds "EnumOperand" (1 equal, 2 not equal, 3 at least, 4 at most) and one
// criterion compared with the enumerated item's property of the same name and namespace.
// The same filter names the start points of the walk.
//
// None of these functions reports a failure: a host call that fails, a missing interface or a
// value that does not convert ends the test with false (the object is left out), the search
// with "not found", the removal with no filter.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kvariant.h>

#include <platform/com/oleauto.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <functional>

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;

constexpr const char16_t* ENUM_OPERAND = u"EnumOperand";
constexpr const char16_t* STORAGE_PATH = u"StoragePath";

enum EnumOperand : LONG { OperandEqual = 1, OperandNotEqual = 2, OperandAtLeast = 3, OperandAtMost = 4 };

// The filter's items: the elements of a list (NULL for one that is no filter item), or the
// filter itself.  bListFirst says which form is looked at first.
std::vector<CComPtr<IZProperties>> FilterItems(IDispatch* pFilter, bool bListFirst) {
  KFUNCTION(u"FilterItems");
  std::vector<CComPtr<IZProperties>> vecItems;
  if (!pFilter) return vecItems;
  CComPtr<IZEnum> spList;
  CComPtr<IZProperties> spSingle;
  const HRESULT hrList = pFilter->QueryInterface(&spList);
  const HRESULT hrSingle = pFilter->QueryInterface(&spSingle);
  if (FAILED(hrList) && hrList != E_NOINTERFACE) KTHROW_HR(hrList);
  if (FAILED(hrSingle) && hrSingle != E_NOINTERFACE) KTHROW_HR(hrSingle);
  if (spSingle && (!bListFirst || !spList)) {
    vecItems.push_back(spSingle);
  } else if (spList) {
    const LONG nCount = CZItemAccess::GetCount(spList);
    for (LONG i = 0; i < nCount; ++i) vecItems.push_back(CZItemAccess::AsProperties(CZItemAccess::GetElement(spList, i)));
  }
  return vecItems;
}

bool IsOperand(const CZItemAccess::Property& property) {
  return property.strName == ENUM_OPERAND && property.strNamespace == kNsTransferItem;
}

// A filter item whose "EnumOperand" converts to 1: only those name start points.
bool IsEqualityItem(IZProperties* pItem) {
  KFUNCTION(u"IsEqualityItem");
  if (!CZItemAccess::HasValue(pItem, ENUM_OPERAND, CStringW(kNsTransferItem))) return false;
  CComVariant varOperand;
  const CComVariant varValue = CZItemAccess::GetValue(pItem, ENUM_OPERAND, CStringW(kNsTransferItem));
  const HRESULT hr = VariantChangeType(&varOperand, &varValue, 0, VT_INT);
  if (FAILED(hr)) KTHROW_HR(hr);
  return varOperand.intVal == OperandEqual;
}

CStringW ValueText(IZProperties* pItem, const CStringW& strName, const CStringW& strNamespace) {
  return CZItemAccess::GetString(pItem, strName, strNamespace);
}

template <class T>
bool Apply(LONG nOperator, const T& a, const T& b) {
  switch (nOperator) {
    case OperandEqual:
      return a == b;
    case OperandNotEqual:
      return a != b;
    case OperandAtLeast:
      return a >= b;
    case OperandAtMost:
      return a <= b;
    default:
      return false;
  }
}

CStringW Lower(const VARIANT& var) {
  CStringW str(var.bstrVal ? var.bstrVal : u"");
  return str.MakeLower();
}

// The comparison of the enumerated item's value a with the filter's value b.
bool CompareValues(LONG nOperator, const CStringW& strName, const CStringW& strNamespace, const VARIANT& a,
                   const VARIANT& b) {
  const bool bTexts = a.vt == VT_BSTR && b.vt == VT_BSTR;
  if (bTexts && strName == STORAGE_PATH && strNamespace == kNsTransferItem) {
    // Paths: "equal" means "lies below".
    const CStringW strA = Lower(a);
    const CStringW strB = Lower(b);
    const bool bBelow = strA.View().starts_with(strB.View());
    switch (nOperator) {
      case OperandEqual:
        return bBelow;
      case OperandNotEqual:
        return !bBelow;
      default:
        return Apply(nOperator, strA.View(), strB.View());
    }
  }
  if (CKVariant::IsInteger(a) && CKVariant::IsInteger(b))
    return Apply(nOperator, CKVariant::ToInt(a), CKVariant::ToInt(b));
  if (CKVariant::IsFloat(a) && CKVariant::IsFloat(b)) return Apply(nOperator, CKVariant::ToFloat(a), CKVariant::ToFloat(b));
  if (a.vt == VT_DATE) return b.vt == VT_DATE && Apply(nOperator, a.date, b.date);
  if (a.vt == VT_BOOL) return b.vt == VT_BOOL && Apply(nOperator, static_cast<SHORT>(a.boolVal), static_cast<SHORT>(b.boolVal));
  if (bTexts) {
    if (strName == MTP_ORIGINALFILENAME && strNamespace == kNsTransferMtp)
      return Apply(nOperator, Lower(a).View(), Lower(b).View());
    const std::u16string_view viewA(a.bstrVal ? a.bstrVal : u"");
    const std::u16string_view viewB(b.bstrVal ? b.bstrVal : u"");
    return Apply(nOperator, viewA, viewB);
  }
  return false;
}

// The WPD keys that answer a criterion no property map names.
struct SZCriterionKeys {
  const char16_t* pszNamespace;
  const char16_t* pszName;
  std::vector<PROPERTYKEY> keys;
};

const std::vector<SZCriterionKeys>& CriterionTable() {
  static const std::vector<SZCriterionKeys> kTable{
      {kNsTransferItem, STORAGE_PATH, {WPD_OBJECT_ID, WPD_OBJECT_PARENT_ID, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID}},
      {kNsMetadata, u"ItemType", {WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_FORMAT}},
      {kNsMetadata, u"Title", {WPD_MEDIA_TITLE, WPD_OBJECT_NAME, WPD_OBJECT_ORIGINAL_FILE_NAME}},
      {kNsMetadata, u"CreationDate", {WPD_OBJECT_DATE_CREATED}},
      {kNsMetadata, u"LastModifiedDate", {WPD_OBJECT_DATE_MODIFIED}},
      {kNsTransferMtp, MTP_ORIGINALFILENAME, {WPD_OBJECT_ORIGINAL_FILE_NAME}},
  };
  return kTable;
}

// The item properties that carry a start point: the object map's rows of its WPD key, or
// "StoragePath"; none for another start point.
CZPropertyMap StartPointRows(int nStartPoint, const CZPropertyMap& objectMap) {
  switch (nStartPoint) {
    case CZMTPTransfer::FilterStartStorageId:
      return CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, objectMap);
    case CZMTPTransfer::FilterStartStoragePath:
      return {{PROPERTYKEY{}, STORAGE_PATH, kNsTransferItem, CStringW()}};
    case CZMTPTransfer::FilterStartPUOID:
      return CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_PERSISTENT_UNIQUE_ID, objectMap);
    case CZMTPTransfer::FilterStartObjectId:
      return CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_ID, objectMap);
    default:
      return {};
  }
}

// The filter items that carry each "StoragePath" of an equality item, in filter order.
void WalkStoragePaths(IDispatch* pFilter, const std::function<void(const CStringW&)>& visit) {
  for (const CComPtr<IZProperties>& spItem : FilterItems(pFilter, true)) {
    if (!IsEqualityItem(spItem)) continue;
    if (CZItemAccess::HasValue(spItem, STORAGE_PATH, CStringW(kNsTransferItem)))
      visit(ValueText(spItem, STORAGE_PATH, kNsTransferItem));
  }
}

}  // namespace

bool CZMTPTransfer::CheckFilter(IZItem* pItem, IDispatch* pFilter) {
  try {
    for (const CComPtr<IZProperties>& spFilterItem : FilterItems(pFilter, true)) {
      LONG nOperator = 0;
      CZItemAccess::Property criterion;
      for (CZItemAccess::Property& property : CZItemAccess::GetAllProperties(spFilterItem)) {
        if (IsOperand(property))
          nOperator = CKVariant::IsInteger(property.varValue) ? static_cast<LONG>(CKVariant::ToInt(property.varValue)) : 0;
        else
          criterion = std::move(property);
      }
      if (criterion.strName.IsEmpty() || criterion.strNamespace.IsEmpty() || criterion.varValue.vt == VT_NULL)
        return false;
      if (!CZItemAccess::HasValue(pItem, criterion.strName, criterion.strNamespace)) return false;
      const CComVariant varItem = CZItemAccess::GetValue(pItem, criterion.strName, criterion.strNamespace);
      if (!CompareValues(nOperator, criterion.strName, criterion.strNamespace, varItem, criterion.varValue)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CZMTPTransfer::CheckFilter(const CStringW& strObjectId, IDispatch* pFilter) {
  try {
    KFUNCTION(u"CZMTPTransfer::CheckFilter");
    CComPtr<IUnknown> spCreated;
    CKCOMUtils::CreateObject(spCreated, CLSID_PortableDeviceKeyCollection, nullptr);
    CComPtr<IPortableDeviceKeyCollection> spKeys;
    ZTHROW_IF_FAILED(spCreated.QueryInterface(&spKeys));

    for (const CComPtr<IZProperties>& spFilterItem : FilterItems(pFilter, true)) {
      for (const CZItemAccess::Property& property : CZItemAccess::GetAllProperties(spFilterItem)) {
        if (property.strName.CompareNoCase(ENUM_OPERAND) == 0 &&
            property.strNamespace.CompareNoCase(kNsTransferItem) == 0)
          continue;
        CZPropertyMap rows =
            CZMTPTransferUtils::GetMatchingProperties(property.strName, property.strNamespace, m_vecObjectPropertyMap);
        const CZPropertyMap configRows =
            CZMTPTransferUtils::GetMatchingProperties(property.strName, property.strNamespace, m_vecConfigPropertyMap);
        rows.insert(rows.end(), configRows.begin(), configRows.end());
        for (const SZPropertyMapEntry& row : rows) spKeys->Add(row.key);
        if (!rows.empty()) continue;
        for (const SZCriterionKeys& entry : CriterionTable()) {
          if (property.strNamespace.CompareNoCase(entry.pszNamespace) != 0 ||
              property.strName.CompareNoCase(entry.pszName) != 0)
            continue;
          for (const PROPERTYKEY& key : entry.keys) spKeys->Add(key);
          break;
        }
      }
    }
    // A filter that names nothing the phone can answer lets no object pass.
    DWORD nCount = 0;
    if (FAILED(spKeys->GetCount(&nCount)) || nCount == 0) return false;
    for (const PROPERTYKEY& key : {WPD_OBJECT_FORMAT, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_CONTENT_TYPE})
      spKeys->Add(key);

    CComPtr<IPortableDeviceProperties> spProperties = GetDevicePropertiesPtr();
    CComPtr<IPortableDeviceValues> spValues;
    if (FAILED(spProperties->GetValues(strObjectId, spKeys, &spValues)) || !spValues) return false;
    if (!IsEnumeratedType(spValues)) return false;

    CComPtr<IZItem> spItem = CZItemAccess::CreateItem(m_classFactory);
    GetMetadataFromObject(spValues, spItem);
    return CheckFilter(spItem, pFilter);
  } catch (...) {
    return false;
  }
}

bool CZMTPTransfer::GetFromFilter(int nStartPoint, IDispatch* pFilter, CStringW& strValue) {
  try {
    const CZPropertyMap rows = StartPointRows(nStartPoint, m_vecObjectPropertyMap);
    if (rows.empty()) return false;
    for (const CComPtr<IZProperties>& spFilterItem : FilterItems(pFilter, true)) {
      if (!IsEqualityItem(spFilterItem)) continue;
      for (const SZPropertyMapEntry& row : rows) {
        if (!CZItemAccess::HasValue(spFilterItem, row.strName, row.strNamespace)) continue;
        strValue = ValueText(spFilterItem, row.strName, row.strNamespace);
        return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool CZMTPTransfer::GetFromFilter2(IDispatch* pFilter, std::vector<CStringW>& vecValues) {
  try {
    WalkStoragePaths(pFilter, [&vecValues](const CStringW& strPath) { vecValues.push_back(strPath); });
  } catch (...) {
    // The values found before the failure stay.
  }
  return !vecValues.empty();
}

std::vector<CStringW> CZMTPTransfer::CollectStoragePaths(IDispatch* pFilter) {
  KCATCH_BEGIN(u"CZMTPTransfer::CollectStoragePaths")
    std::vector<CStringW> vecPaths;
    WalkStoragePaths(pFilter, [&vecPaths](const CStringW& strPath) {
      if (!strPath.IsEmpty()) vecPaths.push_back(strPath);
    });
    return vecPaths;
  KCATCH_END_RETHROW
}

CComPtr<IDispatch> CZMTPTransfer::RemoveFromFilter(int nStartPoint, IDispatch* pFilter) {
  try {
    if (!pFilter) return nullptr;
    const CZPropertyMap rows = StartPointRows(nStartPoint, m_vecObjectPropertyMap);
    if (rows.empty()) return pFilter;
    auto carries = [&rows](IZProperties* pItem) {
      for (const SZPropertyMapEntry& row : rows)
        if (CZItemAccess::HasValue(pItem, row.strName, row.strNamespace)) return true;
      return false;
    };
    CComPtr<IZProperties> spSingle;
    CComPtr<IZEnum> spList;
    if (SUCCEEDED(pFilter->QueryInterface(&spSingle)) && spSingle) return carries(spSingle) ? nullptr : pFilter;
    if (FAILED(pFilter->QueryInterface(&spList)) || !spList) return pFilter;
    // "EnumOperand" is not looked at: an item that names the start point goes whatever it asks.
    for (LONG i = 0; i < CZItemAccess::GetCount(spList);) {
      CComPtr<IZProperties> spItem = CZItemAccess::AsProperties(CZItemAccess::GetElement(spList, i));
      if (spItem && carries(spItem))
        CZItemAccess::Remove(spList, i);
      else
        ++i;
    }
    if (CZItemAccess::GetCount(spList) == 0) return nullptr;
    return pFilter;
  } catch (...) {
    return nullptr;
  }
}

bool CZMTPTransfer::IsEnumeratedType(IPortableDeviceValues* pValues) {
  KCATCH_BEGIN(u"CZMTPTransfer::IsEnumeratedType")
    if (m_nEnumFlags & EnumFoldersOnly) return IsFolder(pValues);
    if (IsAcceptedType(GetObjectType(pValues))) return true;
    return (m_nEnumFlags & EnumFoldersToo) != 0 && IsFolder(pValues);
  KCATCH_END_RETHROW
}
