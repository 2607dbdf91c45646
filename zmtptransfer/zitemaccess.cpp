#include "zmtptransfer/zitemaccess.h"

#include <kutilitylib/kexception.h>

#include <platform/atl/atlbstr.h>
#include <platform/com/comdef.h>
#include <platform/com/oleauto.h>

namespace {

// "missing" for the optional arguments of the library.
CComVariant Missing() { return CComVariant(static_cast<int>(DISP_E_PARAMNOTFOUND), VT_ERROR); }

void RequireObject(const void* p) {
  KFUNCTION(u"CZItemAccess::RequireObject");
  if (p == nullptr) KTHROW_HR(E_POINTER);
}

// The one object a VARIANT holds, or NULL.
IUnknown* ObjectOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_DISPATCH:
      return value.pdispVal;
    case VT_UNKNOWN:
      return value.punkVal;
    case VT_BYREF | VT_DISPATCH:
      return value.ppdispVal != nullptr ? *value.ppdispVal : nullptr;
    case VT_BYREF | VT_UNKNOWN:
      return value.ppunkVal != nullptr ? *value.ppunkVal : nullptr;
    default:
      return nullptr;
  }
}

template <class T>
CComPtr<T> QueryObject(const VARIANT& value) {
  CComPtr<T> result;
  if (IUnknown* p = ObjectOf(value)) p->QueryInterface(KP_UUIDOF(T), reinterpret_cast<void**>(&result));
  return result;
}

template <class T>
CComPtr<T> CreateAs(CKCOMClassFactory& factory, REFCLSID clsid, const char16_t* label) {
  CComPtr<IUnknown> object = factory.CreateObject(clsid, label);
  CComPtr<T> result;
  CZItemAccess::Check(object->QueryInterface(KP_UUIDOF(T), reinterpret_cast<void**>(&result)), object,
                      IID_IUnknown);
  return result;
}

// The value changed to vt; a value that does not convert is the conversion's error.
CComVariant ChangeType(const CComVariant& value, VARTYPE vt, const CStringW& name) {
  KFUNCTION(u"CZItemAccess::ChangeType");
  CComVariant result;
  HRESULT hr = ::VariantChangeType(&result, &value, 0, vt);
  if (FAILED(hr)) {
    CKException error;
    error.AddHRESULTError(hr, KPOS);
    error.AddInfo(u"Property", name);
    throw error;
  }
  return result;
}

// One text read or written through a BSTR property of interface I.
template <class I>
CStringW ReadText(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(BSTR*), REFIID iid) {
  RequireObject(object);
  CComBSTR text;
  CZItemAccess::Check((object->*get)(&text), object, iid);
  return CStringW(text.View());
}

template <class I>
void WriteText(I* object, HRESULT (STDMETHODCALLTYPE I::*put)(BSTR), REFIID iid, const CStringW& text) {
  RequireObject(object);
  CZItemAccess::Check((object->*put)(CComBSTR(text.View())), object, iid);
}

CStringW TextOf(const CComVariant& value) { return CStringW(value.bstrVal != nullptr ? value.bstrVal : u""); }

}  // namespace

HRESULT CZItemAccess::Check(HRESULT hr, IUnknown* p, REFIID iid) { return kp::com::ThrowIfFailed(hr, p, iid); }

// ---- creation ----

CComPtr<IZItem> CZItemAccess::CreateItem(CKCOMClassFactory& factory) {
  KCATCH_BEGIN(u"CZItemAccess::CreateItem")
    return CreateAs<IZItem>(factory, CLSID_ZItem, ITEM_CLASS);
  KCATCH_END_RETHROW
}

CComPtr<IZEnum> CZItemAccess::CreateList(CKCOMClassFactory& factory) {
  KCATCH_BEGIN(u"CZItemAccess::CreateList")
    return CreateAs<IZEnum>(factory, CLSID_ZEnum, LIST_CLASS);
  KCATCH_END_RETHROW
}

CComPtr<IZProperties> CZItemAccess::CreateFilter(CKCOMClassFactory& factory) {
  KCATCH_BEGIN(u"CZItemAccess::CreateFilter")
    return CreateAs<IZProperties>(factory, CLSID_ZEnumProperty, FILTER_CLASS);
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZItemAccess::AsItem(const VARIANT& value) { return QueryObject<IZItem>(value); }
CComPtr<IZEnum> CZItemAccess::AsList(const VARIANT& value) { return QueryObject<IZEnum>(value); }
CComPtr<IZProperties> CZItemAccess::AsProperties(const VARIANT& value) { return QueryObject<IZProperties>(value); }

// ---- items ----

CComPtr<IZProperties> CZItemAccess::GetProperties(IZItem* item) {
  KCATCH_BEGIN(u"CZItemAccess::GetProperties")
    RequireObject(item);
    CComPtr<IZProperties> props;
    Check(item->get_Properties(&props), item, IID_IZItem);
    RequireObject(props);
    return props;
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::GetID(IZItem* item) {
  KCATCH_BEGIN(u"CZItemAccess::GetID")
    return ReadText(item, &IZItem::get_ID, IID_IZItem);
  KCATCH_END_RETHROW
}

void CZItemAccess::SetID(IZItem* item, const CStringW& id) {
  KCATCH_BEGIN(u"CZItemAccess::SetID")
    WriteText(item, &IZItem::put_ID, IID_IZItem, id);
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::GetText2(IZItem* item) {
  KCATCH_BEGIN(u"CZItemAccess::GetText2")
    return ReadText(item, &IZItem::get_Text2, IID_IZItem);
  KCATCH_END_RETHROW
}

void CZItemAccess::SetText2(IZItem* item, const CStringW& text) {
  KCATCH_BEGIN(u"CZItemAccess::SetText2")
    WriteText(item, &IZItem::put_Text2, IID_IZItem, text);
  KCATCH_END_RETHROW
}

bool CZItemAccess::GetModified(IZItem* item) {
  KCATCH_BEGIN(u"CZItemAccess::GetModified")
    RequireObject(item);
    VARIANT_BOOL modified = VARIANT_FALSE;
    Check(item->get_Modified(&modified), item, IID_IZItem);
    return modified != VARIANT_FALSE;
  KCATCH_END_RETHROW
}

void CZItemAccess::SetModified(IZItem* item, bool modified) {
  KCATCH_BEGIN(u"CZItemAccess::SetModified")
    RequireObject(item);
    Check(item->put_Modified(modified ? VARIANT_TRUE : VARIANT_FALSE), item, IID_IZItem);
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZItemAccess::Copy(IZItem* item) {
  KCATCH_BEGIN(u"CZItemAccess::Copy")
    RequireObject(item);
    CComPtr<IZItem> copy;
    Check(item->Copy(Missing(), &copy), item, IID_IZItem);
    RequireObject(copy);
    return copy;
  KCATCH_END_RETHROW
}

void CZItemAccess::CopyInto(IZItem* source, IZItem* target) {
  KCATCH_BEGIN(u"CZItemAccess::CopyInto")
    RequireObject(source);
    RequireObject(target);
    Check(source->Copy(CComVariant(static_cast<IDispatch*>(target)), nullptr), source, IID_IZItem);
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::GetXML(IZXMLObject* object) {
  KCATCH_BEGIN(u"CZItemAccess::GetXML")
    return ReadText(object, &IZXMLObject::get_XML, IID_IZXMLObject);
  KCATCH_END_RETHROW
}

void CZItemAccess::PutXML(IZXMLObject* object, const CStringW& xml) {
  KCATCH_BEGIN(u"CZItemAccess::PutXML")
    WriteText(object, &IZXMLObject::put_XML, IID_IZXMLObject, xml);
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::ToString(IZXMLObject* object) {
  KCATCH_BEGIN(u"CZItemAccess::ToString")
    RequireObject(object);
    CComBSTR text;
    Check(object->ToString(Missing(), &text), object, IID_IZXMLObject);
    return CStringW(text.View());
  KCATCH_END_RETHROW
}

// ---- properties ----

bool CZItemAccess::HasValue(IZProperties* props, const CStringW& name, const CStringW& ns) {
  KCATCH_BEGIN(u"CZItemAccess::HasValue")
    RequireObject(props);
    VARIANT_BOOL has = VARIANT_FALSE;
    Check(props->HasValue(CComBSTR(name.View()), CComBSTR(ns.View()), &has), props, IID_IZProperties);
    return has != VARIANT_FALSE;
  KCATCH_END_RETHROW
}

bool CZItemAccess::HasValue(IZProperties* props, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::HasValue")
    RequireObject(props);
    VARIANT_BOOL has = VARIANT_FALSE;
    Check(props->HasValueById(CComBSTR(name.View()), nsId, &has), props, IID_IZProperties);
    return has != VARIANT_FALSE;
  KCATCH_END_RETHROW
}

CComVariant CZItemAccess::GetValue(IZProperties* props, const CStringW& name, const CStringW& ns) {
  KCATCH_BEGIN(u"CZItemAccess::GetValue")
    RequireObject(props);
    CComVariant value;
    Check(props->GetValue(CComBSTR(name.View()), CComBSTR(ns.View()), &value), props, IID_IZProperties);
    return value;
  KCATCH_END_RETHROW
}

CComVariant CZItemAccess::GetValue(IZProperties* props, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::GetValue")
    RequireObject(props);
    CComVariant value;
    Check(props->GetValueById(CComBSTR(name.View()), nsId, &value), props, IID_IZProperties);
    return value;
  KCATCH_END_RETHROW
}

void CZItemAccess::SetValue(IZProperties* props, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  KCATCH_BEGIN(u"CZItemAccess::SetValue")
    RequireObject(props);
    Check(props->SetValue(CComBSTR(name.View()), CComBSTR(ns.View()), value), props, IID_IZProperties);
  KCATCH_END_RETHROW
}

void CZItemAccess::SetValue(IZProperties* props, const CStringW& name, LONG nsId, const VARIANT& value) {
  KCATCH_BEGIN(u"CZItemAccess::SetValue")
    RequireObject(props);
    Check(props->SetValueById(CComBSTR(name.View()), nsId, value), props, IID_IZProperties);
  KCATCH_END_RETHROW
}

void CZItemAccess::AddValue(IZProperties* props, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  KCATCH_BEGIN(u"CZItemAccess::AddValue")
    RequireObject(props);
    Check(props->AddValue(value, CComBSTR(name.View()), CComBSTR(ns.View())), props, IID_IZProperties);
  KCATCH_END_RETHROW
}

void CZItemAccess::AddValue(IZProperties* props, const CStringW& name, LONG nsId, const VARIANT& value) {
  KCATCH_BEGIN(u"CZItemAccess::AddValue")
    RequireObject(props);
    Check(props->AddValueById(value, CComBSTR(name.View()), nsId), props, IID_IZProperties);
  KCATCH_END_RETHROW
}

bool CZItemAccess::RemoveValue(IZProperties* props, const CStringW& name, const CStringW& ns) {
  KCATCH_BEGIN(u"CZItemAccess::RemoveValue")
    RequireObject(props);
    return Check(props->RemoveValue(CComBSTR(name.View()), CComBSTR(ns.View())), props, IID_IZProperties) == S_OK;
  KCATCH_END_RETHROW
}

bool CZItemAccess::RemoveValue(IZProperties* props, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::RemoveValue")
    RequireObject(props);
    return Check(props->RemoveValueById(CComBSTR(name.View()), nsId), props, IID_IZProperties) == S_OK;
  KCATCH_END_RETHROW
}

LONG CZItemAccess::GetCount(IZProperties* props) {
  KCATCH_BEGIN(u"CZItemAccess::GetCount")
    RequireObject(props);
    LONG count = 0;
    Check(props->get_Count(&count), props, IID_IZProperties);
    return count;
  KCATCH_END_RETHROW
}

std::vector<CZItemAccess::Property> CZItemAccess::GetAllProperties(IZProperties* props) {
  KCATCH_BEGIN(u"CZItemAccess::GetAllProperties")
    RequireObject(props);
    CComPtr<IUnknown> enumerator;
    Check(props->get__NewEnum(&enumerator), props, IID_IZProperties);
    RequireObject(enumerator);
    CComPtr<IEnumVARIANT> walk;
    Check(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk)), enumerator, IID_IUnknown);
    std::vector<Property> result;
    for (;;) {
      CComVariant element;
      ULONG fetched = 0;
      if (Check(walk->Next(1, &element, &fetched), walk, IID_IEnumVARIANT) != S_OK || fetched == 0) break;
      CComPtr<IZProperty> property = QueryObject<IZProperty>(element);
      if (!property) Check(DISP_E_TYPEMISMATCH, walk, IID_IEnumVARIANT);
      CComBSTR name;
      CComBSTR ns;
      Property entry;
      Check(property->get_Name(&name), property, IID_IZProperty);
      Check(property->get_Namespace(&ns), property, IID_IZProperty);
      Check(property->get_Value(&entry.varValue), property, IID_IZProperty);
      entry.strName = CStringW(name.View());
      entry.strNamespace = CStringW(ns.View());
      result.push_back(std::move(entry));
    }
    return result;
  KCATCH_END_RETHROW
}

// The item forms go through the item's property collection.
bool CZItemAccess::HasValue(IZItem* item, const CStringW& name, const CStringW& ns) {
  return HasValue(GetProperties(item), name, ns);
}
bool CZItemAccess::HasValue(IZItem* item, const CStringW& name, LONG nsId) {
  return HasValue(GetProperties(item), name, nsId);
}
CComVariant CZItemAccess::GetValue(IZItem* item, const CStringW& name, const CStringW& ns) {
  return GetValue(GetProperties(item), name, ns);
}
CComVariant CZItemAccess::GetValue(IZItem* item, const CStringW& name, LONG nsId) {
  return GetValue(GetProperties(item), name, nsId);
}
void CZItemAccess::SetValue(IZItem* item, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  SetValue(GetProperties(item), name, ns, value);
}
void CZItemAccess::SetValue(IZItem* item, const CStringW& name, LONG nsId, const VARIANT& value) {
  SetValue(GetProperties(item), name, nsId, value);
}
void CZItemAccess::AddValue(IZItem* item, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  AddValue(GetProperties(item), name, ns, value);
}
void CZItemAccess::AddValue(IZItem* item, const CStringW& name, LONG nsId, const VARIANT& value) {
  AddValue(GetProperties(item), name, nsId, value);
}
bool CZItemAccess::RemoveValue(IZItem* item, const CStringW& name, const CStringW& ns) {
  return RemoveValue(GetProperties(item), name, ns);
}
bool CZItemAccess::RemoveValue(IZItem* item, const CStringW& name, LONG nsId) {
  return RemoveValue(GetProperties(item), name, nsId);
}

// ---- typed reads and writes ----

CStringW CZItemAccess::GetString(IZProperties* props, const CStringW& name, const CStringW& ns) {
  KCATCH_BEGIN(u"CZItemAccess::GetString")
    return TextOf(ChangeType(GetValue(props, name, ns), VT_BSTR, name));
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::GetString(IZProperties* props, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::GetString")
    return TextOf(ChangeType(GetValue(props, name, nsId), VT_BSTR, name));
  KCATCH_END_RETHROW
}

CStringW CZItemAccess::GetString(IZItem* item, const CStringW& name, const CStringW& ns) {
  return GetString(GetProperties(item), name, ns);
}
CStringW CZItemAccess::GetString(IZItem* item, const CStringW& name, LONG nsId) {
  return GetString(GetProperties(item), name, nsId);
}

LONG CZItemAccess::GetLong(IZItem* item, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::GetLong")
    return ChangeType(GetValue(item, name, nsId), VT_I4, name).lVal;
  KCATCH_END_RETHROW
}

UINT CZItemAccess::GetUInt(IZItem* item, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::GetUInt")
    return ChangeType(GetValue(item, name, nsId), VT_UINT, name).uintVal;
  KCATCH_END_RETHROW
}

bool CZItemAccess::GetBool(IZItem* item, const CStringW& name, LONG nsId) {
  KCATCH_BEGIN(u"CZItemAccess::GetBool")
    return ChangeType(GetValue(item, name, nsId), VT_BOOL, name).boolVal != VARIANT_FALSE;
  KCATCH_END_RETHROW
}

CComPtr<IZEnum> CZItemAccess::GetList(IZItem* item, const CStringW& name, const CStringW& ns) {
  return AsList(GetValue(item, name, ns));
}

CComPtr<IZItem> CZItemAccess::GetItem(IZItem* item, const CStringW& name, const CStringW& ns) {
  return AsItem(GetValue(item, name, ns));
}

void CZItemAccess::SetString(IZItem* item, const CStringW& name, const CStringW& ns, const CStringW& value) {
  SetValue(item, name, ns, CComVariant(value.GetString()));
}

void CZItemAccess::SetString(IZItem* item, const CStringW& name, LONG nsId, const CStringW& value) {
  SetValue(item, name, nsId, CComVariant(value.GetString()));
}

// ---- lists ----

LONG CZItemAccess::GetCount(IZEnum* list) {
  KCATCH_BEGIN(u"CZItemAccess::GetCount")
    RequireObject(list);
    LONG count = 0;
    Check(list->get_Count(&count), list, IID_IZEnum);
    return count;
  KCATCH_END_RETHROW
}

CComVariant CZItemAccess::GetElement(IZEnum* list, LONG index) {
  KCATCH_BEGIN(u"CZItemAccess::GetElement")
    RequireObject(list);
    CComVariant element;
    Check(list->Item(CComVariant(index), &element), list, IID_IZEnum);
    return element;
  KCATCH_END_RETHROW
}

CComPtr<IZItem> CZItemAccess::GetItem(IZEnum* list, LONG index) {
  KCATCH_BEGIN(u"CZItemAccess::GetItem")
    CComPtr<IZItem> item = AsItem(GetElement(list, index));
    RequireObject(item);
    return item;
  KCATCH_END_RETHROW
}

void CZItemAccess::Add(IZEnum* list, IDispatch* element) {
  KCATCH_BEGIN(u"CZItemAccess::Add")
    RequireObject(list);
    Check(list->Add(CComVariant(element), Missing()), list, IID_IZEnum);
  KCATCH_END_RETHROW
}

void CZItemAccess::AddUnknown(IZEnum* list, IUnknown* element) {
  KCATCH_BEGIN(u"CZItemAccess::AddUnknown")
    RequireObject(list);
    Check(list->Add(CComVariant(element), Missing()), list, IID_IZEnum);
  KCATCH_END_RETHROW
}

void CZItemAccess::Remove(IZEnum* list, LONG index) {
  KCATCH_BEGIN(u"CZItemAccess::Remove")
    RequireObject(list);
    Check(list->Remove(CComVariant(index)), list, IID_IZEnum);
  KCATCH_END_RETHROW
}

void CZItemAccess::Clear(IZEnum* list) {
  KCATCH_BEGIN(u"CZItemAccess::Clear")
    RequireObject(list);
    Check(list->Clear(), list, IID_IZEnum);
  KCATCH_END_RETHROW
}

CComVariant CZItemAccess::Find(IZEnum* list, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  KCATCH_BEGIN(u"CZItemAccess::Find")
    RequireObject(list);
    CComVariant found;
    Check(list->Find(CComBSTR(name.View()), CComBSTR(ns.View()), value, &found), list, IID_IZEnum);
    return found;
  KCATCH_END_RETHROW
}
