#include <zitems/zitemhelpers.h>

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>

#include <platform/atl/atlbstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/comdef.h>
#include <platform/com/oleauto.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using kp::com::ThrowIfFailed;

CComPtr<IZProperties> PropertiesOf(IZItem* pItem) {
  CComPtr<IZProperties> spProperties;
  ThrowIfFailed(pItem->get_Properties(&spProperties), pItem, IID_IZItem);
  if (!spProperties) ThrowIfFailed(E_POINTER, pItem, IID_IZItem);
  return spProperties;
}

// Calls visit for each property of the item, in the item's enumeration order.
template <class F>
void ForEachProperty(IZItem* pItem, F&& visit) {
  CComPtr<IZProperties> spProperties = PropertiesOf(pItem);
  CComPtr<IUnknown> spUnknown;
  ThrowIfFailed(spProperties->get__NewEnum(&spUnknown), spProperties, IID_IZProperties);
  CComPtr<IEnumVARIANT> spEnum;
  if (!spUnknown) ThrowIfFailed(E_POINTER, spProperties, IID_IZProperties);
  ThrowIfFailed(spUnknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&spEnum)), spUnknown,
                IID_IEnumVARIANT);
  for (;;) {
    CComVariant varElement;
    ULONG fetched = 0;
    const HRESULT hr = ThrowIfFailed(spEnum->Next(1, &varElement, &fetched), spEnum, IID_IEnumVARIANT);
    if (hr != S_OK || fetched == 0) break;
    if ((varElement.vt != VT_DISPATCH && varElement.vt != VT_UNKNOWN) || !varElement.punkVal)
      ThrowIfFailed(DISP_E_TYPEMISMATCH, spEnum, IID_IEnumVARIANT);
    CComPtr<IZProperty> spProperty;
    ThrowIfFailed(varElement.punkVal->QueryInterface(IID_IZProperty, reinterpret_cast<void**>(&spProperty)),
                  varElement.punkVal, IID_IZProperty);
    visit(spProperty);
  }
}

// Name "|" namespace URI.
std::u16string KeyOf(IZProperty* pProperty) {
  CComBSTR name;
  CComBSTR uri;
  ThrowIfFailed(pProperty->get_Name(&name), pProperty, IID_IZProperty);
  ThrowIfFailed(pProperty->get_Namespace(&uri), pProperty, IID_IZProperty);
  std::u16string key(name.m_str ? name.m_str : u"", name.Length());
  key += u'|';
  key.append(uri.m_str ? uri.m_str : u"", uri.Length());
  return key;
}

CComVariant ValueOf(IZProperty* pProperty) {
  CComVariant value;
  ThrowIfFailed(pProperty->get_Value(&value), pProperty, IID_IZProperty);
  return value;
}

void AddProperty(IZProperties* pTarget, IZProperty* pProperty) {
  CComBSTR name;
  LONG namespaceId = 0;
  ThrowIfFailed(pProperty->get_Name(&name), pProperty, IID_IZProperty);
  ThrowIfFailed(pProperty->get_NamespaceId(&namespaceId), pProperty, IID_IZProperty);
  ThrowIfFailed(pTarget->AddValueById(ValueOf(pProperty), name, namespaceId), pTarget, IID_IZProperties);
}

bool SameValue(const VARIANT& a, const VARIANT& b);

// Arrays are equal when shape, bounds and every element are.
bool SameArray(SAFEARRAY* a, SAFEARRAY* b, VARTYPE element) {
  if (a == b) return true;
  if (!a || !b) return false;
  const UINT dims = ::SafeArrayGetDim(a);
  if (dims != ::SafeArrayGetDim(b) || ::SafeArrayGetElemsize(a) != ::SafeArrayGetElemsize(b)) return false;
  size_t count = 1;
  for (UINT d = 1; d <= dims; ++d) {
    LONG la = 0, ua = 0, lb = 0, ub = 0;
    if (FAILED(::SafeArrayGetLBound(a, d, &la)) || FAILED(::SafeArrayGetUBound(a, d, &ua)) ||
        FAILED(::SafeArrayGetLBound(b, d, &lb)) || FAILED(::SafeArrayGetUBound(b, d, &ub)) || la != lb || ua != ub)
      return false;
    count *= static_cast<size_t>(static_cast<LONGLONG>(ua) - la + 1);
  }
  if (count == 0) return true;
  void* pa = nullptr;
  void* pb = nullptr;
  if (FAILED(::SafeArrayAccessData(a, &pa))) return false;
  if (FAILED(::SafeArrayAccessData(b, &pb))) {
    ::SafeArrayUnaccessData(a);
    return false;
  }
  bool same = true;
  switch (element) {
    case VT_BSTR:
      for (size_t i = 0; same && i < count; ++i) {
        const BSTR x = static_cast<BSTR*>(pa)[i];
        const BSTR y = static_cast<BSTR*>(pb)[i];
        same = std::u16string_view(x ? x : u"", ::SysStringLen(x)) == std::u16string_view(y ? y : u"", ::SysStringLen(y));
      }
      break;
    case VT_VARIANT:
      for (size_t i = 0; same && i < count; ++i) same = SameValue(static_cast<VARIANT*>(pa)[i], static_cast<VARIANT*>(pb)[i]);
      break;
    default:
      same = std::memcmp(pa, pb, count * ::SafeArrayGetElemsize(a)) == 0;
      break;
  }
  ::SafeArrayUnaccessData(b);
  ::SafeArrayUnaccessData(a);
  return same;
}

// Same VARIANT type and value: scalars and texts by value, arrays by content, objects by
// identity.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_ARRAY) return SameArray(a.parray, b.parray, static_cast<VARTYPE>(a.vt & VT_TYPEMASK));
  CComVariant copy;
  return SUCCEEDED(copy.Copy(&a)) && copy == b;
}

// Which of two texts the result takes: an empty one gives way to the other.
CComBSTR ChooseText(const CComBSTR& first, const CComBSTR& second, CZItemHelpers::MergeMode mode) {
  if (first.Length() == 0) return second;
  if (second.Length() == 0) return first;
  if (mode == CZItemHelpers::MergeSecondWins) return second;
  if (mode == CZItemHelpers::MergeFirstWins) return first;
  return CComBSTR();
}

}  // namespace

CComPtr<IZItem> CZItemHelpers::MergeItems(IZItem* pFirst, IZItem* pSecond, MergeMode mode) {
  KCATCH_BEGIN(u"CZItemHelpers::MergeItems")
    if (!pFirst && !pSecond) return nullptr;
    if (!pFirst || !pSecond) KTHROW_ERROR(KERR_INVALID_PARAMETER);

    CComPtr<IUnknown> spCreated;
    CKCOMUtils::CreateObject(spCreated, CLSID_ZItem, u"ZItemsLib::ZItem");
    CComPtr<IZItem> spResult;
    ThrowIfFailed(spCreated->QueryInterface(IID_IZItem, reinterpret_cast<void**>(&spResult)), spCreated, IID_IZItem);
    CComPtr<IZProperties> spTarget = PropertiesOf(spResult);

    std::map<std::u16string, CComPtr<IZProperty>> secondOnly;
    ForEachProperty(pSecond, [&](const CComPtr<IZProperty>& spProperty) { secondOnly[KeyOf(spProperty)] = spProperty; });

    ForEachProperty(pFirst, [&](const CComPtr<IZProperty>& spProperty) {
      const auto found = secondOnly.find(KeyOf(spProperty));
      if (found == secondOnly.end()) {
        AddProperty(spTarget, spProperty);
        return;
      }
      IZProperty* pChosen = nullptr;
      if (mode == MergeSecondWins) {
        pChosen = found->second;
      } else if (mode == MergeFirstWins) {
        pChosen = spProperty;
      } else if (mode == MergeFirstWhenEqual && SameValue(ValueOf(spProperty), ValueOf(found->second))) {
        pChosen = spProperty;
      }
      if (pChosen) AddProperty(spTarget, pChosen);
      secondOnly.erase(found);
    });
    for (const auto& [key, spProperty] : secondOnly) AddProperty(spTarget, spProperty);

    CComBSTR firstText, secondText;
    ThrowIfFailed(pFirst->get_Text2(&firstText), pFirst, IID_IZItem);
    ThrowIfFailed(pSecond->get_Text2(&secondText), pSecond, IID_IZItem);
    ThrowIfFailed(spResult->put_Text2(ChooseText(firstText, secondText, mode)), spResult, IID_IZItem);

    CComBSTR firstId, secondId;
    ThrowIfFailed(pFirst->get_ID(&firstId), pFirst, IID_IZItem);
    ThrowIfFailed(pSecond->get_ID(&secondId), pSecond, IID_IZItem);
    ThrowIfFailed(spResult->put_ID(ChooseText(firstId, secondId, mode)), spResult, IID_IZItem);
    return spResult;
  KCATCH_END_RETHROW
}
