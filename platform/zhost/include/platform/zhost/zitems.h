// The host's item library "ZItems": items (property bags of VARIANTs), lists of items, filter
// elements and single properties.  All interfaces are dual; every object is free-threaded and
// may be called from any thread without the caller locking.
//
// Objects are created by class id (CoCreateInstance / CoGetClassObject with CLSID_ZItem,
// CLSID_ZEnum, CLSID_ZEnumProperty, or __uuidof(ZItemsLib::ZItem) ...); kp_zhost registers its
// classes when it loads (see zregister.h).
//
// Properties are addressed by name and namespace, the namespace as a URI or as its
// ZNamespaceId (znamespaces.h).  Names and URIs compare exactly.  A NULL BSTR is the empty
// text.  Placeholder slots (ReservedN) keep the interfaces' layout and answer E_NOTIMPL.
// Failures set error information (source: the class name, e.g. "ZItemsLib::ZItem").
//
// The XML form (get_XML / put_XML), UTF-16 text of this shape:
//   <item id="..." text2="...">
//     <property name="Title" ns="http://..." type="bstr">text</property>
//     <property name="Count" ns="..." type="i4">5</property>
//   </item>
// A filter element (ZEnumProperty) is <properties> with the same <property> children; a list
// is <list> with one child per element (<item>, <properties> or <list>; vt="unknown" when
// the element was added as VT_UNKNOWN).
// type:  empty null i1 i2 i4 i8 ui1 ui2 ui4 ui8 int uint r4 r8 bool date cy error bstr
//        (text content; numbers in decimal, r4/r8/date as the shortest text that reads back
//        the same double, bool "true"/"false", cy the count of 1/10000 units)
//        bytes   VT_ARRAY|VT_UI1 as hexadecimal digits
//        array   any other one-dimensional array: elem="<type>" [lbound="n"], one
//                <e type="..."> child per element (VT_ARRAY|VT_BSTR is elem="bstr")
//        object  VT_DISPATCH (vt="unknown": VT_UNKNOWN) holding one child <item>, <list> or
//                <properties>; no child is a NULL reference (objects of other libraries are
//                written as NULL references)
// A text that XML cannot carry (control characters, lone surrogates) is written as
// UTF-16 code units in hexadecimal: attribute "<name>-hex" in place of <name>, or
// enc="hex" on the element whose content it is.  put_XML accepts no DTD and no entity
// other than the five predefined ones, nests at most 64 objects deep, and fails with
// E_ZITEMS_BADXML (and error information saying why) leaving the object unchanged.
#pragma once

#include <platform/atl/atlbase.h>
#include <platform/com/comdef.h>
#include <platform/zhost/znamespaces.h>

// put_XML of text that is not an object of this library's XML form.
#define E_ZITEMS_BADXML KP_HR(0x8004D101)
// A nested value deeper than the library copies or writes (a reference cycle, most likely).
#define E_ZITEMS_TOODEEP KP_HR(0x8004D102)

KP_DEFINE_GUID(LIBID_ZItemsLib, "{2A60001F-549D-4F91-8CB4-3560D4D67BFC}");

// ---- IZXMLObject: the text forms ----
struct IZXMLObject : IDispatch {
  // One line for logs, e.g. ZItem id="a" text2="" {Title@http://.../Jqx="x", Count@...=5}.
  // options: missing (VT_EMPTY or VT_ERROR DISP_E_PARAMNOTFOUND); anything else is ignored.
  virtual HRESULT STDMETHODCALLTYPE ToString(VARIANT options, BSTR* text) = 0;       // DISPID 1
  virtual HRESULT STDMETHODCALLTYPE get_XML(BSTR* xml) = 0;                           // DISPID 2
  // Replaces the whole object (id, second text, properties) and sets the modified flag.
  virtual HRESULT STDMETHODCALLTYPE put_XML(BSTR xml) = 0;                            // DISPID 2

 protected:
  ~IZXMLObject() = default;
};
KP_DEFINE_IID(IZXMLObject, "4B274C7B-ADB5-49F5-B2B7-659F86EE8A9E");

struct IZProperties;

// ---- IZItem: an id, a second text, the properties and the modified flag ----
struct IZItem : IZXMLObject {
  virtual HRESULT STDMETHODCALLTYPE get_ID(BSTR* id) = 0;                   // DISPID 10
  virtual HRESULT STDMETHODCALLTYPE put_ID(BSTR id) = 0;                    // DISPID 10
  virtual HRESULT STDMETHODCALLTYPE get_Text2(BSTR* text) = 0;              // DISPID 11
  virtual HRESULT STDMETHODCALLTYPE put_Text2(BSTR text) = 0;               // DISPID 11
  // The item's property collection (a separate object on the same properties).
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IZProperties** props) = 0;  // DISPID 12
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  // Values are copied as VariantCopy copies them: texts and arrays are copied, an item, list
  // or other object held in a value is the same object in the copy.
  // target missing (VT_EMPTY, or VT_ERROR DISP_E_PARAMNOTFOUND): *result = a new item with
  // this item's id, second text and properties.
  // target an item (VT_DISPATCH / VT_UNKNOWN): it receives this item's properties (same name
  // and namespace replaced in place, the rest appended; its id and second text stay) and
  // *result = the target (AddRef'd; result may be NULL).  Anything else: E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE Copy(VARIANT target, IZItem** result) = 0;  // DISPID 14
  // Set by every change of the properties (through any collection of the item), put_XML and
  // Copy into the item; put_ID / put_Text2 leave it alone.
  virtual HRESULT STDMETHODCALLTYPE get_Modified(VARIANT_BOOL* modified) = 0;  // DISPID 15
  virtual HRESULT STDMETHODCALLTYPE put_Modified(VARIANT_BOOL modified) = 0;   // DISPID 15

 protected:
  ~IZItem() = default;
};
KP_DEFINE_IID(IZItem, "A039DC08-4058-41FA-A6AA-8D70AB5ADF16");

// ---- IZProperties: values by name and namespace ----
// Order: insertion order; a replaced value keeps its place.
struct IZProperties : IDispatch {
  // A missing property: S_OK and VT_EMPTY.
  virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR name, BSTR namespaceUri, VARIANT* value) = 0;  // DISPID 1
  // Creates or replaces (a deep copy of the VARIANT; interfaces are referenced, not copied).
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR name, BSTR namespaceUri, VARIANT value) = 0;   // DISPID 2
  // IEnumVARIANT of IZProperty objects (VT_DISPATCH) over a snapshot taken now.
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;  // DISPID_NEWENUM
  // Value first.  Appends; on an existing property it replaces the value as SetValue does.
  virtual HRESULT STDMETHODCALLTYPE AddValue(VARIANT value, BSTR name, BSTR namespaceUri) = 0;  // DISPID 3
  // S_OK when removed, S_FALSE when there was no such property.
  virtual HRESULT STDMETHODCALLTYPE RemoveValue(BSTR name, BSTR namespaceUri) = 0;  // DISPID 4
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;                     // DISPID 5
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE HasValue(BSTR name, BSTR namespaceUri, VARIANT_BOOL* has) = 0;  // DISPID 7
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  // The same by ZNamespaceId.  An id that names no namespace: reads give VT_EMPTY / FALSE,
  // RemoveValueById S_FALSE, SetValueById and AddValueById E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE GetValueById(BSTR name, LONG namespaceId, VARIANT* value) = 0;  // DISPID 11
  virtual HRESULT STDMETHODCALLTYPE SetValueById(BSTR name, LONG namespaceId, VARIANT value) = 0;   // DISPID 12
  virtual HRESULT STDMETHODCALLTYPE AddValueById(VARIANT value, BSTR name, LONG namespaceId) = 0;   // DISPID 13
  virtual HRESULT STDMETHODCALLTYPE RemoveValueById(BSTR name, LONG namespaceId) = 0;               // DISPID 14
  virtual HRESULT STDMETHODCALLTYPE HasValueById(BSTR name, LONG namespaceId, VARIANT_BOOL* has) = 0;  // DISPID 15

 protected:
  ~IZProperties() = default;
};
KP_DEFINE_IID(IZProperties, "EBE5D1F4-805D-4190-8BBB-2567EB4AC27C");

// ---- IZProperty: one property (a snapshot) ----
struct IZProperty : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // DISPID 1
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) = 0;  // DISPID 3
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Namespace(BSTR* namespaceUri) = 0;  // DISPID 5
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NamespaceId(LONG* namespaceId) = 0;  // DISPID 7

 protected:
  ~IZProperty() = default;
};
KP_DEFINE_IID(IZProperty, "87E79537-8921-4196-9BB4-1DCE0F8DF808");

// ---- IZEnum: a list of items or lists, indexed from 0 ----
// Indexes are any integer VARIANT (VT_I1..VT_UI8, VT_INT, VT_UINT; by reference too);
// another type is E_INVALIDARG, an integer out of range DISP_E_BADINDEX.
struct IZEnum : IDispatch {
  // The element as it was added (VT_DISPATCH or VT_UNKNOWN, AddRef'd).
  virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, VARIANT* element) = 0;  // DISPID_VALUE
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  // Keeps a reference to element (VT_DISPATCH or VT_UNKNOWN, not NULL; else E_INVALIDARG).
  // before missing: appended; an index 0..Count: inserted there.
  virtual HRESULT STDMETHODCALLTYPE Add(VARIANT element, VARIANT before) = 0;  // DISPID 1
  // Later elements move down by one.
  virtual HRESULT STDMETHODCALLTYPE Remove(VARIANT index) = 0;  // DISPID 2
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;  // DISPID 3
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;                 // DISPID 4
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  // The first element (an item, or a filter element's IZProperties) whose property
  // name/namespaceUri equals value: same type and value, or both texts equal (compared as
  // texts when either side is VT_BSTR and the other converts).  *found = that element as
  // added, or VT_DISPATCH NULL when there is none.
  virtual HRESULT STDMETHODCALLTYPE Find(BSTR name, BSTR namespaceUri, VARIANT value, VARIANT* found) = 0;  // DISPID 5

 protected:
  ~IZEnum() = default;
};
KP_DEFINE_IID(IZEnum, "34EB9D8D-F27A-4794-B281-C3B306A40887");

// ---- the classes ----
KP_DEFINE_GUID(CLSID_ZItem, "{2AB4ED31-C71B-420F-8DB9-535D9928C863}");
KP_DEFINE_GUID(CLSID_ZEnum, "{2AA8143F-44C8-4364-9CDE-6ED65201C95A}");
KP_DEFINE_GUID(CLSID_ZEnumProperty, "{2B1E7C26-BAFA-441D-BB3A-7CBD911ED434}");

namespace ZItemsLib {
// Tag types: __uuidof(ZItemsLib::ZItem) is CLSID_ZItem.
struct ZItem;
struct ZEnum;
struct ZEnumProperty;
}  // namespace ZItemsLib
template <>
struct kp::com::UuidTraits<ZItemsLib::ZItem> {
  static constexpr GUID value = CLSID_ZItem;
};
template <>
struct kp::com::UuidTraits<ZItemsLib::ZEnum> {
  static constexpr GUID value = CLSID_ZEnum;
};
template <>
struct kp::com::UuidTraits<ZItemsLib::ZEnumProperty> {
  static constexpr GUID value = CLSID_ZEnumProperty;
};

// ---- IDispatch tables ----
KP_BEGIN_DISPATCH_MAP(IZXMLObject)
KP_DISPATCH_METHOD(1, ToString)
KP_DISPATCH_PROPGET(2, XML)
KP_DISPATCH_PROPPUT(2, XML)
KP_END_DISPATCH_MAP()

KP_BEGIN_DISPATCH_MAP(IZItem)
KP_DISPATCH_METHOD(1, ToString)
KP_DISPATCH_PROPGET(2, XML)
KP_DISPATCH_PROPPUT(2, XML)
KP_DISPATCH_PROPGET(10, ID)
KP_DISPATCH_PROPPUT(10, ID)
KP_DISPATCH_PROPGET(11, Text2)
KP_DISPATCH_PROPPUT(11, Text2)
KP_DISPATCH_PROPGET(12, Properties)
KP_DISPATCH_METHOD(14, Copy)
KP_DISPATCH_PROPGET_VT(15, Modified, VT_BOOL)
KP_DISPATCH_PROPPUT(15, Modified)
KP_END_DISPATCH_MAP()

KP_BEGIN_DISPATCH_MAP(IZProperties)
KP_DISPATCH_METHOD(1, GetValue)
KP_DISPATCH_METHOD(2, SetValue)
KP_DISPATCH_PROPGET(DISPID_NEWENUM, _NewEnum)
KP_DISPATCH_METHOD(3, AddValue)
KP_DISPATCH_METHOD(4, RemoveValue)
KP_DISPATCH_PROPGET(5, Count)
KP_DISPATCH_METHOD_VT(7, HasValue, VT_BOOL)
KP_DISPATCH_METHOD(11, GetValueById)
KP_DISPATCH_METHOD(12, SetValueById)
KP_DISPATCH_METHOD(13, AddValueById)
KP_DISPATCH_METHOD(14, RemoveValueById)
KP_DISPATCH_METHOD_VT(15, HasValueById, VT_BOOL)
KP_END_DISPATCH_MAP()

KP_BEGIN_DISPATCH_MAP(IZProperty)
KP_DISPATCH_PROPGET(1, Name)
KP_DISPATCH_PROPGET(3, Value)
KP_DISPATCH_PROPGET(5, Namespace)
KP_DISPATCH_PROPGET(7, NamespaceId)
KP_END_DISPATCH_MAP()

KP_BEGIN_DISPATCH_MAP(IZEnum)
KP_DISPATCH_METHOD(DISPID_VALUE, Item)
KP_DISPATCH_METHOD(1, Add)
KP_DISPATCH_METHOD(2, Remove)
KP_DISPATCH_PROPGET(3, Count)
KP_DISPATCH_METHOD(4, Clear)
KP_DISPATCH_METHOD(5, Find)
KP_END_DISPATCH_MAP()

// ---- smart pointers ----
_COM_SMARTPTR_TYPEDEF(IZXMLObject, __uuidof(IZXMLObject));
_COM_SMARTPTR_TYPEDEF(IZItem, __uuidof(IZItem));
_COM_SMARTPTR_TYPEDEF(IZProperties, __uuidof(IZProperties));
_COM_SMARTPTR_TYPEDEF(IZProperty, __uuidof(IZProperty));
_COM_SMARTPTR_TYPEDEF(IZEnum, __uuidof(IZEnum));

// ---- throwing helpers: a failing HRESULT throws _com_error with the error information ----
namespace kp::zhost {

inline IZItemPtr NewItem() { return IZItemPtr(CLSID_ZItem); }
inline IZEnumPtr NewEnum() { return IZEnumPtr(CLSID_ZEnum); }

inline IZPropertiesPtr Properties(IZItem* item) {
  IZProperties* p = nullptr;
  com::ThrowIfFailed(item->get_Properties(&p), item, __uuidof(IZItem));
  return IZPropertiesPtr(p, false);
}
inline _variant_t GetValue(IZProperties* props, const _bstr_t& name, const _bstr_t& ns) {
  VARIANT v;
  ::VariantInit(&v);
  com::ThrowIfFailed(props->GetValue(name, ns, &v), props, __uuidof(IZProperties));
  return _variant_t(v, false);
}
inline _variant_t GetValueById(IZProperties* props, const _bstr_t& name, LONG nsId) {
  VARIANT v;
  ::VariantInit(&v);
  com::ThrowIfFailed(props->GetValueById(name, nsId, &v), props, __uuidof(IZProperties));
  return _variant_t(v, false);
}
inline void SetValue(IZProperties* props, const _bstr_t& name, const _bstr_t& ns, const _variant_t& value) {
  com::ThrowIfFailed(props->SetValue(name, ns, value), props, __uuidof(IZProperties));
}
inline void SetValueById(IZProperties* props, const _bstr_t& name, LONG nsId, const _variant_t& value) {
  com::ThrowIfFailed(props->SetValueById(name, nsId, value), props, __uuidof(IZProperties));
}
inline bool HasValue(IZProperties* props, const _bstr_t& name, const _bstr_t& ns) {
  VARIANT_BOOL has = VARIANT_FALSE;
  com::ThrowIfFailed(props->HasValue(name, ns, &has), props, __uuidof(IZProperties));
  return has != VARIANT_FALSE;
}
inline bool HasValueById(IZProperties* props, const _bstr_t& name, LONG nsId) {
  VARIANT_BOOL has = VARIANT_FALSE;
  com::ThrowIfFailed(props->HasValueById(name, nsId, &has), props, __uuidof(IZProperties));
  return has != VARIANT_FALSE;
}
inline LONG Count(IZProperties* props) {
  LONG n = 0;
  com::ThrowIfFailed(props->get_Count(&n), props, __uuidof(IZProperties));
  return n;
}
inline _bstr_t GetXML(IZXMLObject* obj) {
  BSTR xml = nullptr;
  com::ThrowIfFailed(obj->get_XML(&xml), obj, __uuidof(IZXMLObject));
  return _bstr_t(xml, false);
}
inline _bstr_t ToString(IZXMLObject* obj) {
  BSTR text = nullptr;
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  com::ThrowIfFailed(obj->ToString(missing, &text), obj, __uuidof(IZXMLObject));
  return _bstr_t(text, false);
}
// A new independent copy of item.
inline IZItemPtr CopyItem(IZItem* item) {
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  IZItem* out = nullptr;
  com::ThrowIfFailed(item->Copy(missing, &out), item, __uuidof(IZItem));
  return IZItemPtr(out, false);
}
inline LONG Count(IZEnum* list) {
  LONG n = 0;
  com::ThrowIfFailed(list->get_Count(&n), list, __uuidof(IZEnum));
  return n;
}
inline _variant_t Item(IZEnum* list, LONG index) {
  VARIANT v;
  ::VariantInit(&v);
  com::ThrowIfFailed(list->Item(_variant_t(index), &v), list, __uuidof(IZEnum));
  return _variant_t(v, false);
}
inline void Add(IZEnum* list, IUnknown* element) {
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  com::ThrowIfFailed(list->Add(_variant_t(element), missing), list, __uuidof(IZEnum));
}

}  // namespace kp::zhost
