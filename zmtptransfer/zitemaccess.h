// CZItemAccess: what the component needs of the host's item library, in one place.  Items,
// lists and filter elements are created by class id through a class-factory cache; every
// call that fails raises its HRESULT as a COM error of the called interface (with the
// object's error information), which the catch cascade turns into a CKException.
//
// Properties are addressed by name and namespace, the namespace as a URI (CStringW) or as
// its ZNamespaceId (LONG).  Each property function exists for an item and for a bare property
// collection (a filter element).  A NULL item, list or collection is E_POINTER.
//
//   CComPtr<IZItem> item = CZItemAccess::CreateItem(m_classFactory);
//   CZItemAccess::SetValue(item, u"Title", kp::zhost::kNsMetadata, CComVariant(u"x"));
//   if (CZItemAccess::HasValue(config, u"ClientName", ZNS_TRANSFER_CONFIG))
//     strName = CZItemAccess::GetString(config, u"ClientName", ZNS_TRANSFER_CONFIG);
#pragma once

#include <kutilitylib/kcomclassfactory.h>

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/zhost/zitems.h>

#include <vector>

class CZItemAccess {
 public:
  // The class names used in logs and error information.
  static constexpr const char16_t* ITEM_CLASS = u"ZItemsLib::ZItem";
  static constexpr const char16_t* LIST_CLASS = u"ZItemsLib::ZEnum";
  static constexpr const char16_t* FILTER_CLASS = u"ZItemsLib::ZEnumProperty";

  // Returns hr when it succeeded; otherwise raises it as a COM error of interface iid on p.
  static HRESULT Check(HRESULT hr, IUnknown* p, REFIID iid);

  // ---- creation ----
  static CComPtr<IZItem> CreateItem(CKCOMClassFactory& factory);
  static CComPtr<IZEnum> CreateList(CKCOMClassFactory& factory);
  // A filter element: a property collection of its own.
  static CComPtr<IZProperties> CreateFilter(CKCOMClassFactory& factory);

  // ---- VARIANTs holding host objects ----
  // The object of a VT_DISPATCH / VT_UNKNOWN value (by reference too) as that interface;
  // NULL when the value holds no object or an object without it.
  static CComPtr<IZItem> AsItem(const VARIANT& value);
  static CComPtr<IZEnum> AsList(const VARIANT& value);
  static CComPtr<IZProperties> AsProperties(const VARIANT& value);

  // ---- items ----
  static CComPtr<IZProperties> GetProperties(IZItem* item);
  static CStringW GetID(IZItem* item);
  static void SetID(IZItem* item, const CStringW& id);
  static CStringW GetText2(IZItem* item);
  static void SetText2(IZItem* item, const CStringW& text);
  static bool GetModified(IZItem* item);
  static void SetModified(IZItem* item, bool modified);
  // A new independent item with the same id, second text and properties.
  static CComPtr<IZItem> Copy(IZItem* item);
  // target receives the properties of source (same name and namespace replaced).
  static void CopyInto(IZItem* source, IZItem* target);
  static CStringW GetXML(IZXMLObject* object);
  static void PutXML(IZXMLObject* object, const CStringW& xml);
  // The one-line text for logs.
  static CStringW ToString(IZXMLObject* object);

  // ---- properties ----
  static bool HasValue(IZProperties* props, const CStringW& name, const CStringW& ns);
  static bool HasValue(IZProperties* props, const CStringW& name, LONG nsId);
  // VT_EMPTY for a property the collection does not hold.
  static CComVariant GetValue(IZProperties* props, const CStringW& name, const CStringW& ns);
  static CComVariant GetValue(IZProperties* props, const CStringW& name, LONG nsId);
  // Creates or replaces.
  static void SetValue(IZProperties* props, const CStringW& name, const CStringW& ns, const VARIANT& value);
  static void SetValue(IZProperties* props, const CStringW& name, LONG nsId, const VARIANT& value);
  // Appends (replaces an existing property as SetValue does).
  static void AddValue(IZProperties* props, const CStringW& name, const CStringW& ns, const VARIANT& value);
  static void AddValue(IZProperties* props, const CStringW& name, LONG nsId, const VARIANT& value);
  // True when the property was there.
  static bool RemoveValue(IZProperties* props, const CStringW& name, const CStringW& ns);
  static bool RemoveValue(IZProperties* props, const CStringW& name, LONG nsId);
  static LONG GetCount(IZProperties* props);
  // One property as a collection's enumeration gives it.
  struct Property {
    CStringW strName;
    CStringW strNamespace;
    CComVariant varValue;
  };
  // Every property of the collection, in its enumeration order.
  static std::vector<Property> GetAllProperties(IZProperties* props);

  static bool HasValue(IZItem* item, const CStringW& name, const CStringW& ns);
  static bool HasValue(IZItem* item, const CStringW& name, LONG nsId);
  static CComVariant GetValue(IZItem* item, const CStringW& name, const CStringW& ns);
  static CComVariant GetValue(IZItem* item, const CStringW& name, LONG nsId);
  static void SetValue(IZItem* item, const CStringW& name, const CStringW& ns, const VARIANT& value);
  static void SetValue(IZItem* item, const CStringW& name, LONG nsId, const VARIANT& value);
  static void AddValue(IZItem* item, const CStringW& name, const CStringW& ns, const VARIANT& value);
  static void AddValue(IZItem* item, const CStringW& name, LONG nsId, const VARIANT& value);
  static bool RemoveValue(IZItem* item, const CStringW& name, const CStringW& ns);
  static bool RemoveValue(IZItem* item, const CStringW& name, LONG nsId);

  // ---- typed reads: the value changed to the type (VariantChangeType); a value that does
  // not convert raises the conversion's HRESULT with the info "Property".  A missing
  // property reads as VT_EMPTY converts: "", 0, false. ----
  static CStringW GetString(IZProperties* props, const CStringW& name, const CStringW& ns);
  static CStringW GetString(IZProperties* props, const CStringW& name, LONG nsId);
  static CStringW GetString(IZItem* item, const CStringW& name, const CStringW& ns);
  static CStringW GetString(IZItem* item, const CStringW& name, LONG nsId);
  static LONG GetLong(IZItem* item, const CStringW& name, LONG nsId);
  static UINT GetUInt(IZItem* item, const CStringW& name, LONG nsId);
  static bool GetBool(IZItem* item, const CStringW& name, LONG nsId);
  // The value as a host list or item; NULL when it holds none.
  static CComPtr<IZEnum> GetList(IZItem* item, const CStringW& name, const CStringW& ns);
  static CComPtr<IZItem> GetItem(IZItem* item, const CStringW& name, const CStringW& ns);

  // ---- typed writes ----
  static void SetString(IZItem* item, const CStringW& name, const CStringW& ns, const CStringW& value);
  static void SetString(IZItem* item, const CStringW& name, LONG nsId, const CStringW& value);

  // ---- lists ----
  static LONG GetCount(IZEnum* list);
  // The element as it was added (VT_DISPATCH or VT_UNKNOWN).
  static CComVariant GetElement(IZEnum* list, LONG index);
  // The element as an item; an element that is not an item is E_POINTER.
  static CComPtr<IZItem> GetItem(IZEnum* list, LONG index);
  // Appends as VT_DISPATCH, or as VT_UNKNOWN.
  static void Add(IZEnum* list, IDispatch* element);
  static void AddUnknown(IZEnum* list, IUnknown* element);
  static void Remove(IZEnum* list, LONG index);
  static void Clear(IZEnum* list);
  // The first element whose property equals value, or VT_DISPATCH NULL.
  static CComVariant Find(IZEnum* list, const CStringW& name, const CStringW& ns, const VARIANT& value);
};
