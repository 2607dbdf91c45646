#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/win32/textutil.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/zregister.h>

#include "tempstateroot.h"

_COM_SMARTPTR_TYPEDEF(IDispatch, __uuidof(IDispatch));
_COM_SMARTPTR_TYPEDEF(IEnumVARIANT, __uuidof(IEnumVARIANT));

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferConfig;

_variant_t Missing() {
  _variant_t v;
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

class ZItemsTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  }
  static IZPropertiesPtr Props(IZItem* item) { return kp::zhost::Properties(item); }
  static std::vector<std::u16string> Names(IZProperties* props) {
    std::vector<std::u16string> names;
    IUnknownPtr unk;
    EXPECT_EQ(props->get__NewEnum(&unk), S_OK);
    IEnumVARIANTPtr e(unk);
    for (;;) {
      _variant_t v;
      ULONG n = 0;
      e->Next(1, &v, &n);
      if (n == 0) break;
      IZPropertyPtr p(v.pdispVal);
      BSTR name = nullptr;
      p->get_Name(&name);
      names.emplace_back(_bstr_t(name, false));
    }
    return names;
  }
  static std::u16string Xml(IZXMLObject* obj) { return std::u16string(kp::zhost::GetXML(obj)); }
  static bool Modified(IZItem* item) {
    VARIANT_BOOL m = VARIANT_FALSE;
    item->get_Modified(&m);
    return m != VARIANT_FALSE;
  }
  static std::u16string ErrorDescription() {
    IErrorInfoPtr info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    BSTR d = nullptr;
    info->GetDescription(&d);
    return std::u16string(_bstr_t(d, false));
  }
};

// ---- identity and creation ----

TEST_F(ZItemsTest, EachObjectAnswersItsInterfacesAndRefusesTheOthers) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr coll = Props(item);
  kp::zhost::SetValue(coll, u"a", kNsMetadata, _variant_t(1L));
  IUnknownPtr unk;
  ASSERT_EQ(coll->get__NewEnum(&unk), S_OK);
  IEnumVARIANTPtr e(unk);
  _variant_t first;
  ASSERT_EQ(e->Next(1, &first, nullptr), S_OK);

  IUnknownPtr list, element;
  ASSERT_EQ(list.CreateInstance(CLSID_ZEnum), S_OK);
  ASSERT_EQ(element.CreateInstance(__uuidof(ZItemsLib::ZEnumProperty)), S_OK);

  struct Case {
    const char* what;
    IUnknown* obj;
    std::vector<IID> answers, refuses;
  } cases[] = {
      {"item", item, {IID_IZItem, IID_IZXMLObject, IID_IDispatch, IID_ISupportErrorInfo}, {IID_IZProperties, IID_IZEnum}},
      {"collection", coll, {IID_IZProperties, IID_IDispatch}, {IID_IZItem, IID_IZEnum, IID_IZXMLObject}},
      {"property", first.pdispVal, {IID_IZProperty, IID_IDispatch}, {IID_IZItem, IID_IZProperties}},
      {"list", list, {IID_IZEnum, IID_IDispatch}, {IID_IZItem, IID_IZProperties}},
      {"element", element, {IID_IZProperties, IID_IZXMLObject, IID_IDispatch}, {IID_IZItem, IID_IZEnum}},
  };
  for (const Case& c : cases) {
    for (const IID& iid : c.answers) {
      IUnknownPtr p;
      EXPECT_EQ(c.obj->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK) << c.what;
    }
    for (const IID& iid : c.refuses) {
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(c.obj->QueryInterface(iid, &p), E_NOINTERFACE) << c.what;
      EXPECT_EQ(p, nullptr);
    }
  }
}

TEST_F(ZItemsTest, ClassesAreCreatedByClassIdAndThroughTheirClassObjects) {
  EXPECT_EQ(__uuidof(ZItemsLib::ZItem), CLSID_ZItem);
  for (const CLSID& clsid : {CLSID_ZItem, CLSID_ZEnum, CLSID_ZEnumProperty}) {
    IUnknownPtr direct;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&direct)),
              S_OK);
    IClassFactory* cf = nullptr;
    ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
              S_OK);
    IDispatchPtr viaFactory;
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&viaFactory)), S_OK);
    IUnknownPtr aggregated;
    EXPECT_EQ(cf->CreateInstance(direct, IID_IUnknown, reinterpret_cast<void**>(&aggregated)), CLASS_E_NOAGGREGATION);
    cf->Release();
  }
}

TEST_F(ZItemsTest, IDispatchReachesTheMethodsByNameWithTypeInformation) {
  IZItemPtr item = kp::zhost::NewItem();
  IDispatchPtr disp(Props(item));
  ASSERT_TRUE(disp);
  const char16_t* name = u"SetValue";
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, const_cast<LPOLESTR*>(&name), 1, 0, &id), S_OK);
  EXPECT_EQ(id, 2);
  _variant_t args[3] = {_variant_t(7L), _variant_t(kNsMetadata), _variant_t(u"n")};  // reversed
  DISPPARAMS dp{args, nullptr, 3, 0};
  ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(LONG(kp::zhost::GetValue(Props(item), u"n", kNsMetadata)), 7);

  ITypeInfo* info = nullptr;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IZProperties);
  info->ReleaseTypeAttr(attr);
  info->Release();
}

// ---- namespaces ----

TEST_F(ZItemsTest, NamespaceIdsAndUrisAreOneAnother) {
  const std::pair<LONG, const char16_t*> fixed[] = {
      {1, kNsMetadata},
      {34, kNsTransferConfig},
      {35, kp::zhost::kNsTransferMtp},
      {36, kp::zhost::kNsTransferItem},
      {37, kp::zhost::kNsTransferEvent},
      {38, kp::zhost::kNsRds},
      {39, kp::zhost::kNsDatastore},
      {40, kp::zhost::kNsBrisalto},
  };
  for (const auto& [id, uri] : fixed) {
    EXPECT_EQ(kp::zhost::NamespaceIdFromUri(uri), id);
    std::u16string back;
    ASSERT_TRUE(kp::zhost::NamespaceUriFromId(id, back));
    EXPECT_EQ(back, uri);
  }
  EXPECT_EQ(std::u16string(kNsMetadata), u"http://ns.example.invalid/Jqx");

  const LONG a = kp::zhost::NamespaceIdFromUri(u"urn:test:first");
  const LONG b = kp::zhost::NamespaceIdFromUri(u"urn:test:second");
  EXPECT_GE(a, 1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(kp::zhost::NamespaceIdFromUri(u"urn:test:first"), a);
  EXPECT_NE(kp::zhost::NamespaceIdFromUri(u"URN:TEST:FIRST"), a);  // exact comparison
  std::u16string back;
  ASSERT_TRUE(kp::zhost::NamespaceUriFromId(b, back));
  EXPECT_EQ(back, u"urn:test:second");
  EXPECT_FALSE(kp::zhost::NamespaceUriFromId(999, back));
  EXPECT_FALSE(kp::zhost::NamespaceUriFromId(b + 100000, back));
}

TEST_F(ZItemsTest, ValuesRoundTripBetweenUriAndIdAddressing) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = Props(item);
  // By id, read by URI, and a URI the library never saw, read by the id its property reports.
  kp::zhost::SetValueById(props, u"Config", ZNS_TRANSFER_CONFIG, _variant_t(u"c"));
  EXPECT_EQ(std::u16string(_bstr_t(kp::zhost::GetValue(props, u"Config", kNsTransferConfig))), u"c");
  kp::zhost::SetValue(props, u"Odd", u"urn:test:elsewhere", _variant_t(3L));

  IUnknownPtr unk;
  ASSERT_EQ(props->get__NewEnum(&unk), S_OK);
  IEnumVARIANTPtr e(unk);
  _variant_t v[2];
  ULONG n = 0;
  ASSERT_EQ(e->Next(2, v, &n), S_OK);
  IZPropertyPtr odd(v[1].pdispVal);
  LONG id = 0;
  ASSERT_EQ(odd->get_NamespaceId(&id), S_OK);
  EXPECT_GE(id, 1000);
  EXPECT_EQ(LONG(kp::zhost::GetValueById(props, u"Odd", id)), 3);
  EXPECT_TRUE(kp::zhost::HasValueById(props, u"Odd", id));
  ASSERT_EQ(props->RemoveValueById(_bstr_t(u"Odd"), id), S_OK);
  EXPECT_FALSE(kp::zhost::HasValue(props, u"Odd", u"urn:test:elsewhere"));

  // An id that names no namespace: nothing to read, nothing may be written.
  EXPECT_EQ(kp::zhost::GetValueById(props, u"Config", 999).vt, VT_EMPTY);
  EXPECT_FALSE(kp::zhost::HasValueById(props, u"Config", 999));
  try {
    kp::zhost::SetValueById(props, u"x", 999, _variant_t(1L));
    FAIL() << "no exception";
  } catch (const _com_error& err) {
    EXPECT_EQ(err.Error(), E_INVALIDARG);
    EXPECT_NE(std::u16string(err.Description()).find(u"999"), std::u16string::npos);
  }
}

// ---- properties ----

TEST_F(ZItemsTest, MissingPropertiesReadAsEmpty) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = Props(item);
  kp::zhost::SetValue(props, u"Title", kNsMetadata, _variant_t(u"t"));
  VARIANT v;
  v.vt = VT_I4;
  EXPECT_EQ(props->GetValue(_bstr_t(u"title"), _bstr_t(kNsMetadata), &v), S_OK);  // names are exact
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(kp::zhost::GetValue(props, u"Title", kNsTransferConfig).vt, VT_EMPTY);  // same name, other namespace
  EXPECT_FALSE(kp::zhost::HasValue(props, u"Nothing", kNsMetadata));
  EXPECT_EQ(props->RemoveValue(_bstr_t(u"Nothing"), _bstr_t(kNsMetadata)), S_FALSE);
  EXPECT_EQ(props->RemoveValue(_bstr_t(u"Title"), _bstr_t(kNsMetadata)), S_OK);
  EXPECT_EQ(kp::zhost::Count(props), 0);
}

TEST_F(ZItemsTest, ReplacingKeepsThePlaceAndAddingTakesTheValueFirst) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = Props(item);
  ASSERT_EQ(props->AddValue(_variant_t(1L), _bstr_t(u"a"), _bstr_t(kNsMetadata)), S_OK);
  ASSERT_EQ(props->AddValueById(_variant_t(2L), _bstr_t(u"b"), ZNS_METADATA), S_OK);
  kp::zhost::SetValue(props, u"c", kNsMetadata, _variant_t(3L));
  kp::zhost::SetValue(props, u"b", kNsMetadata, _variant_t(u"two"));
  EXPECT_EQ(Names(props), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(std::u16string(_bstr_t(kp::zhost::GetValue(props, u"b", kNsMetadata))), u"two");
  // A value passed by reference is stored as the value it points at.
  LONG target = 9;
  VARIANT byRef;
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &target;
  ASSERT_EQ(props->SetValue(_bstr_t(u"d"), _bstr_t(kNsMetadata), byRef), S_OK);
  target = 10;
  _variant_t d = kp::zhost::GetValue(props, u"d", kNsMetadata);
  EXPECT_EQ(d.vt, VT_I4);
  EXPECT_EQ(d.lVal, 9);
  EXPECT_EQ(Names(Props(item)).size(), 4u);  // a second collection sees the same
}

TEST_F(ZItemsTest, EnumeratorIsASnapshot) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = Props(item);
  kp::zhost::SetValue(props, u"a", kNsMetadata, _variant_t(1L));
  IUnknownPtr unk;
  ASSERT_EQ(props->get__NewEnum(&unk), S_OK);
  kp::zhost::SetValue(props, u"a", kNsMetadata, _variant_t(2L));
  kp::zhost::SetValue(props, u"b", kNsMetadata, _variant_t(3L));
  IEnumVARIANTPtr e(unk);
  _variant_t v[2];
  ULONG n = 0;
  EXPECT_EQ(e->Next(2, v, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  IZPropertyPtr p(v[0].pdispVal);
  _variant_t value;
  ASSERT_EQ(p->get_Value(&value), S_OK);
  EXPECT_EQ(value.lVal, 1);
  BSTR ns = nullptr;
  ASSERT_EQ(p->get_Namespace(&ns), S_OK);
  EXPECT_EQ(std::u16string(_bstr_t(ns, false)), kNsMetadata);
  EXPECT_EQ(p->Reserved1(), E_NOTIMPL);
}

TEST_F(ZItemsTest, ModifiedFlagIsSetByEveryChange) {
  const std::pair<const char*, std::function<void(IZItem*, IZProperties*)>> changes[] = {
      {"SetValue", [](IZItem*, IZProperties* p) { p->SetValue(_bstr_t(u"x"), _bstr_t(kNsMetadata), _variant_t(1L)); }},
      {"AddValue", [](IZItem*, IZProperties* p) { p->AddValue(_variant_t(1L), _bstr_t(u"x"), _bstr_t(kNsMetadata)); }},
      {"RemoveValue", [](IZItem*, IZProperties* p) { p->RemoveValue(_bstr_t(u"a"), _bstr_t(kNsMetadata)); }},
      {"SetValueById", [](IZItem*, IZProperties* p) { p->SetValueById(_bstr_t(u"x"), 1, _variant_t(1L)); }},
      {"AddValueById", [](IZItem*, IZProperties* p) { p->AddValueById(_variant_t(1L), _bstr_t(u"x"), 1); }},
      {"RemoveValueById", [](IZItem*, IZProperties* p) { p->RemoveValueById(_bstr_t(u"a"), 1); }},
      {"put_XML", [](IZItem* i, IZProperties*) { i->put_XML(_bstr_t(u"<item/>")); }},
      {"Copy into", [](IZItem* i, IZProperties*) {
         IZItemPtr source = kp::zhost::NewItem();
         source->Copy(_variant_t(static_cast<IUnknown*>(i)), nullptr);
       }},
      {"put_Modified", [](IZItem* i, IZProperties*) { i->put_Modified(VARIANT_TRUE); }},
  };
  for (const auto& [what, change] : changes) {
    IZItemPtr item = kp::zhost::NewItem();
    IZPropertiesPtr props = Props(item);
    kp::zhost::SetValue(props, u"a", kNsMetadata, _variant_t(1L));
    ASSERT_EQ(item->put_Modified(VARIANT_FALSE), S_OK);
    ASSERT_FALSE(Modified(item));
    item->put_ID(_bstr_t(u"id"));  // the id is not a property
    EXPECT_FALSE(Modified(item)) << what;
    change(item, props);
    EXPECT_TRUE(Modified(item)) << what;
  }
  EXPECT_FALSE(Modified(kp::zhost::NewItem()));
}

// ---- copies ----

// Values are copied as VariantCopy copies them: the item's own texts and values are the
// copy's own, a nested item or list is the same object (the component clears a host's list
// through a copy of the item that holds it).
TEST_F(ZItemsTest, CopyWithoutTargetSharesNestedObjects) {
  IZItemPtr item = kp::zhost::NewItem();
  item->put_ID(_bstr_t(u"id1"));
  item->put_Text2(_bstr_t(u"second"));
  IZItemPtr child = kp::zhost::NewItem();
  kp::zhost::SetValue(Props(child), u"depth", kNsMetadata, _variant_t(1L));
  IZEnumPtr list = kp::zhost::NewEnum();
  kp::zhost::Add(list, child);
  IZPropertiesPtr props = Props(item);
  kp::zhost::SetValue(props, u"child", kNsMetadata, _variant_t(static_cast<IDispatch*>(IDispatchPtr(child))));
  kp::zhost::SetValue(props, u"list", kNsMetadata, _variant_t(static_cast<IUnknown*>(list)));
  kp::zhost::SetValue(props, u"text", kNsMetadata, _variant_t(u"t"));
  const std::u16string before = Xml(item);

  IZItemPtr copy;
  ASSERT_EQ(item->Copy(_variant_t(), &copy), S_OK);  // VT_EMPTY is missing too
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, item);
  EXPECT_EQ(Xml(copy), before);
  EXPECT_FALSE(Modified(copy));

  IZPropertiesPtr cp = Props(copy);
  _variant_t copiedChild = kp::zhost::GetValue(cp, u"child", kNsMetadata);
  ASSERT_EQ(copiedChild.vt, VT_DISPATCH);
  EXPECT_EQ(copiedChild.pdispVal, IDispatchPtr(child).GetInterfacePtr());
  _variant_t copiedList = kp::zhost::GetValue(cp, u"list", kNsMetadata);
  ASSERT_EQ(copiedList.vt, VT_UNKNOWN);
  EXPECT_EQ(copiedList.punkVal, static_cast<IUnknown*>(list));
  IZEnumPtr(copiedList.punkVal)->Clear();
  EXPECT_EQ(kp::zhost::Count(list), 0);

  // The copy's own values and texts are its own.
  kp::zhost::SetValue(cp, u"text", kNsMetadata, _variant_t(u"changed"));
  copy->put_ID(_bstr_t(u"other"));
  EXPECT_EQ(std::u16string(_bstr_t(kp::zhost::GetValue(props, u"text", kNsMetadata))), u"t");
  EXPECT_EQ(std::u16string(_bstr_t(kp::zhost::GetValue(Props(item), u"text", kNsMetadata))), u"t");
  BSTR id = nullptr;
  ASSERT_EQ(item->get_ID(&id), S_OK);
  EXPECT_EQ(std::u16string(_bstr_t(id, false)), u"id1");
}

TEST_F(ZItemsTest, CopyIntoTargetReplacesInPlaceAndAddsTheRest) {
  IZItemPtr source = kp::zhost::NewItem();
  source->put_ID(_bstr_t(u"source"));
  kp::zhost::SetValue(Props(source), u"b", kNsMetadata, _variant_t(u"new b"));
  kp::zhost::SetValue(Props(source), u"c", kNsMetadata, _variant_t(3L));
  IZItemPtr target = kp::zhost::NewItem();
  target->put_ID(_bstr_t(u"target"));
  kp::zhost::SetValue(Props(target), u"a", kNsMetadata, _variant_t(1L));
  kp::zhost::SetValue(Props(target), u"b", kNsMetadata, _variant_t(u"old b"));

  IZItemPtr result;
  ASSERT_EQ(source->Copy(_variant_t(static_cast<IDispatch*>(IDispatchPtr(target))), &result), S_OK);
  EXPECT_EQ(result, target);
  EXPECT_EQ(Names(Props(target)), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(std::u16string(_bstr_t(kp::zhost::GetValue(Props(target), u"b", kNsMetadata))), u"new b");
  EXPECT_EQ(std::u16string(kp::zhost::GetXML(target)).find(u"id=\"target\""), 6u);
  EXPECT_EQ(kp::zhost::Count(Props(source)), 2);

  // A list in a value reaches the target as the same list.
  IZEnumPtr list = kp::zhost::NewEnum();
  kp::zhost::SetValue(Props(source), u"list", kNsMetadata, _variant_t(static_cast<IUnknown*>(list)));
  ASSERT_EQ(source->Copy(_variant_t(static_cast<IUnknown*>(target)), nullptr), S_OK);
  EXPECT_EQ(kp::zhost::GetValue(Props(target), u"list", kNsMetadata).punkVal, static_cast<IUnknown*>(list));
  ASSERT_EQ(Props(source)->RemoveValue(_bstr_t(u"list"), _bstr_t(kNsMetadata)), S_OK);

  // Into itself: nothing changes; a target that is not an item is refused.
  ASSERT_EQ(source->Copy(_variant_t(static_cast<IUnknown*>(source)), nullptr), S_OK);
  EXPECT_EQ(kp::zhost::Count(Props(source)), 2);
  EXPECT_EQ(source->Copy(_variant_t(static_cast<IUnknown*>(kp::zhost::NewEnum())), nullptr), E_INVALIDARG);
  EXPECT_EQ(source->Copy(_variant_t(5L), nullptr), E_INVALIDARG);
  EXPECT_EQ(source->Copy(Missing(), nullptr), E_POINTER);
}

// ---- lists ----

TEST_F(ZItemsTest, ListAddItemRemoveClear) {
  IZEnumPtr list = kp::zhost::NewEnum();
  IZItemPtr a = kp::zhost::NewItem(), b = kp::zhost::NewItem(), c = kp::zhost::NewItem();
  ASSERT_EQ(list->Add(_variant_t(static_cast<IDispatch*>(IDispatchPtr(a))), Missing()), S_OK);
  ASSERT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(c)), Missing()), S_OK);
  ASSERT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(b)), _variant_t(1L)), S_OK);  // before c
  EXPECT_EQ(kp::zhost::Count(list), 3);

  // Elements come back as added, by reference, for any integer index type.
  _variant_t first;
  ASSERT_EQ(list->Item(_variant_t(static_cast<BYTE>(0)), &first), S_OK);
  EXPECT_EQ(first.vt, VT_DISPATCH);
  EXPECT_EQ(IZItemPtr(first.pdispVal), a);
  _variant_t last = kp::zhost::Item(list, 2);
  EXPECT_EQ(last.vt, VT_UNKNOWN);
  EXPECT_EQ(last.punkVal, static_cast<IUnknown*>(c));
  kp::zhost::SetValue(Props(a), u"x", kNsMetadata, _variant_t(1L));
  EXPECT_EQ(kp::zhost::Count(Props(IZItemPtr(first.pdispVal))), 1);

  _variant_t out;
  EXPECT_EQ(list->Item(_variant_t(3L), &out), DISP_E_BADINDEX);
  EXPECT_EQ(list->Item(_variant_t(-1L), &out), DISP_E_BADINDEX);
  EXPECT_EQ(list->Item(_variant_t(u"0"), &out), E_INVALIDARG);
  EXPECT_EQ(list->Add(_variant_t(1L), Missing()), E_INVALIDARG);
  EXPECT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(nullptr)), Missing()), E_INVALIDARG);
  EXPECT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(a)), _variant_t(4L)), DISP_E_BADINDEX);
  EXPECT_EQ(list->Remove(_variant_t(3L)), DISP_E_BADINDEX);
  EXPECT_EQ(list->Reserved1(), E_NOTIMPL);

  ASSERT_EQ(list->Remove(_variant_t(0L)), S_OK);
  EXPECT_EQ(kp::zhost::Item(list, 0).punkVal, static_cast<IUnknown*>(b));
  EXPECT_EQ(kp::zhost::Item(list, 1).punkVal, static_cast<IUnknown*>(c));
  ASSERT_EQ(list->Clear(), S_OK);
  EXPECT_EQ(kp::zhost::Count(list), 0);
}

TEST_F(ZItemsTest, FindGivesTheFirstElementWhoseValueEquals) {
  IZEnumPtr list = kp::zhost::NewEnum();
  IZItemPtr a = kp::zhost::NewItem(), b = kp::zhost::NewItem(), b2 = kp::zhost::NewItem();
  IZPropertiesPtr filter;
  ASSERT_EQ(filter.CreateInstance(CLSID_ZEnumProperty), S_OK);
  kp::zhost::SetValue(Props(a), u"n", kNsMetadata, _variant_t(1L));
  kp::zhost::SetValue(Props(b), u"n", kNsMetadata, _variant_t(5L));
  kp::zhost::SetValue(Props(b2), u"n", kNsMetadata, _variant_t(5L));
  kp::zhost::SetValue(filter, u"path", kNsMetadata, _variant_t(u"\\Music"));
  for (IUnknown* e : {static_cast<IUnknown*>(a), static_cast<IUnknown*>(filter), static_cast<IUnknown*>(b),
                      static_cast<IUnknown*>(b2)})
    kp::zhost::Add(list, e);

  struct Case {
    const char* what;
    const char16_t* name;
    _variant_t value;
    IUnknown* expect;
  } cases[] = {
      {"same type", u"n", _variant_t(5L), b},
      {"text against number", u"n", _variant_t(u"5"), b},
      {"other integer type", u"n", _variant_t(static_cast<SHORT>(5)), nullptr},
      {"filter element", u"path", _variant_t(u"\\Music"), filter},
      {"texts are exact", u"path", _variant_t(u"\\music"), nullptr},
      {"no such value", u"n", _variant_t(7L), nullptr},
      {"empty never matches a missing one", u"none", _variant_t(), nullptr},
  };
  for (const Case& c : cases) {
    _variant_t found;
    ASSERT_EQ(list->Find(_bstr_t(c.name), _bstr_t(kNsMetadata), c.value, &found), S_OK) << c.what;
    EXPECT_TRUE(found.vt == VT_DISPATCH || found.vt == VT_UNKNOWN) << c.what;
    EXPECT_EQ(found.punkVal, c.expect) << c.what;
  }
}

// ---- XML ----

_variant_t BytesValue() {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
  const BYTE bytes[] = {0x00, 0x7f, 0x80, 0xff};
  std::memcpy(sa->pvData, bytes, 4);
  VARIANT v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = sa;
  return _variant_t(v, false);
}

_variant_t StringsValue(std::vector<std::u16string> texts, LONG lbound = 0) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, lbound, static_cast<ULONG>(texts.size()));
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    LONG at = static_cast<LONG>(static_cast<LONGLONG>(lbound) + i);  // past the top: no index, left NULL
    BSTR b = SysAllocString(texts[i].c_str());
    SafeArrayPutElement(sa, &at, b);
    SysFreeString(b);
  }
  VARIANT v;
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = sa;
  return _variant_t(v, false);
}

template <class T>
_variant_t Typed(VARTYPE vt, T value) {
  _variant_t v;
  v.vt = vt;
  std::memcpy(&v.llVal, &value, sizeof(T));
  return v;
}

TEST_F(ZItemsTest, XmlRoundTripsEveryValueType) {
  IZItemPtr child = kp::zhost::NewItem();
  child->put_ID(_bstr_t(u"child"));
  kp::zhost::SetValue(Props(child), u"inner", kNsMetadata, _variant_t(u"x"));
  IZEnumPtr list = kp::zhost::NewEnum();
  ASSERT_EQ(list->Add(_variant_t(static_cast<IDispatch*>(IDispatchPtr(child))), Missing()), S_OK);
  IZPropertiesPtr filter;
  ASSERT_EQ(filter.CreateInstance(CLSID_ZEnumProperty), S_OK);
  kp::zhost::SetValue(filter, u"f", kNsMetadata, _variant_t(2L));
  ASSERT_EQ(list->Add(_variant_t(static_cast<IUnknown*>(filter)), Missing()), S_OK);

  const std::pair<const char*, _variant_t> values[] = {
      {"i1", Typed<signed char>(VT_I1, -128)},
      {"i2", Typed<SHORT>(VT_I2, -32768)},
      {"i4", Typed<LONG>(VT_I4, INT32_MIN)},
      {"i8", Typed<LONGLONG>(VT_I8, INT64_MIN)},
      {"ui1", Typed<BYTE>(VT_UI1, 255)},
      {"ui2", Typed<USHORT>(VT_UI2, 65535)},
      {"ui4", Typed<ULONG>(VT_UI4, UINT32_MAX)},
      {"ui8", Typed<ULONGLONG>(VT_UI8, UINT64_MAX)},
      {"int", Typed<INT>(VT_INT, -7)},
      {"uint", Typed<UINT>(VT_UINT, 7)},
      {"r4", Typed<FLOAT>(VT_R4, 0.1f)},
      {"r8", Typed<DOUBLE>(VT_R8, 0.1)},
      {"r8 tiny", Typed<DOUBLE>(VT_R8, -4.9e-324)},
      {"bool", Typed<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE)},
      {"date", Typed<DOUBLE>(VT_DATE, 45000.5123456789)},
      {"cy", Typed<LONGLONG>(VT_CY, 123456789)},
      {"error", Typed<SCODE>(VT_ERROR, DISP_E_PARAMNOTFOUND)},
      {"bstr", _variant_t(u"a&b<c>\"d' \u00e4\u20ac\U0001F600")},
      {"bstr blanks", _variant_t(u"  line\r\nnext\ttab  ")},
      {"bstr control", _variant_t(u"\x01\x1f")},
      {"bstr lone surrogate", _variant_t(u"a\xd800")},
      {"bstr empty", _variant_t(u"")},
      {"empty", _variant_t()},
      {"null", Typed<LONG>(VT_NULL, 0)},
      {"bytes", BytesValue()},
      {"strings", StringsValue({u"one", u"", u"t<h>ree\x02"}, 1)},
      {"item", _variant_t(static_cast<IDispatch*>(IDispatchPtr(child)))},
      {"list", _variant_t(static_cast<IUnknown*>(list))},
      {"null object", _variant_t(static_cast<IDispatch*>(nullptr))},
  };
  IZItemPtr item = kp::zhost::NewItem();
  item->put_ID(_bstr_t(u"id \"1\"\n"));
  item->put_Text2(_bstr_t(u"\x07"));
  IZPropertiesPtr props = Props(item);
  for (const auto& [name, value] : values) kp::zhost::SetValue(props, name, u"urn:test:\u00e4&", value);
  const std::u16string xml = Xml(item);

  IZItemPtr loaded = kp::zhost::NewItem();
  ASSERT_EQ(loaded->put_XML(_bstr_t(xml.c_str())), S_OK) << ErrorDescription().size();
  EXPECT_EQ(Xml(loaded), xml);
  EXPECT_EQ(Names(Props(loaded)).size(), std::size(values));
  for (const auto& [name, value] : values) {
    _variant_t back = kp::zhost::GetValue(Props(loaded), name, u"urn:test:\u00e4&");
    ASSERT_EQ(back.vt, value.vt) << name;
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
      EXPECT_EQ(back.punkVal == nullptr, value.punkVal == nullptr) << name;
      if (value.punkVal) {
        EXPECT_NE(back.punkVal, value.punkVal) << name;  // built anew
      }
    } else if (value.vt & VT_ARRAY) {
      LONG lo = 0, hi = 0, lo2 = 0, hi2 = 0;
      SafeArrayGetLBound(value.parray, 1, &lo);
      SafeArrayGetUBound(value.parray, 1, &hi);
      SafeArrayGetLBound(back.parray, 1, &lo2);
      SafeArrayGetUBound(back.parray, 1, &hi2);
      EXPECT_EQ(lo, lo2) << name;
      EXPECT_EQ(hi, hi2) << name;
    } else if (value.vt == VT_BSTR) {
      EXPECT_EQ(std::u16string(_bstr_t(back)), std::u16string(_bstr_t(value))) << name;
    } else {
      EXPECT_EQ(back.llVal & 0xffffffff, value.llVal & 0xffffffff) << name;
      if (value.vt == VT_I8 || value.vt == VT_UI8 || value.vt == VT_R8 || value.vt == VT_DATE || value.vt == VT_CY) {
        EXPECT_EQ(back.llVal, value.llVal) << name;
      }
    }
  }
  // The nested list came back with its item and its filter element, as added.
  IZEnumPtr backList(kp::zhost::GetValue(Props(loaded), u"list", u"urn:test:\u00e4&").punkVal);
  ASSERT_EQ(kp::zhost::Count(backList), 2);
  EXPECT_EQ(kp::zhost::Item(backList, 0).vt, VT_DISPATCH);
  EXPECT_EQ(kp::zhost::Item(backList, 1).vt, VT_UNKNOWN);
  EXPECT_EQ(LONG(kp::zhost::GetValue(IZPropertiesPtr(kp::zhost::Item(backList, 1).punkVal), u"f", kNsMetadata)), 2);

  // A filter element has the same form, rooted at <properties>.
  IZXMLObjectPtr filterXml(filter);
  const std::u16string fx = Xml(filterXml);
  EXPECT_EQ(fx.rfind(u"<properties>", 0), 0u);
  IZXMLObjectPtr other;
  ASSERT_EQ(other.CreateInstance(CLSID_ZEnumProperty), S_OK);
  ASSERT_EQ(other->put_XML(_bstr_t(fx.c_str())), S_OK);
  EXPECT_EQ(Xml(other), fx);
}

TEST_F(ZItemsTest, MalformedXmlFailsAndLeavesTheItemAsItWas) {
  std::u16string deep;
  for (int i = 0; i < 80; ++i) deep += u"<property name=\"p\" type=\"object\"><item>";
  deep = u"<item>" + deep;
  const char16_t* bad[] = {
      u"",
      u"<item",
      u"<other/>",
      u"<item><property name=\"a\" type=\"i4\">x</property></item>",
      u"<item><property name=\"a\" type=\"i1\">300</property></item>",
      u"<item><property name=\"a\" type=\"wide\">1</property></item>",
      u"<item><property type=\"i4\">1</property></item>",
      u"<item><property name=\"a\" type=\"i4\">1</property><property name=\"a\" type=\"i4\">2</property></item>",
      u"<item><property name=\"a\" type=\"bytes\">abc</property></item>",
      u"<item><property name=\"a\" type=\"array\" elem=\"i4\"><e type=\"bstr\">x</e></property></item>",
      u"<!DOCTYPE item [<!ENTITY e \"boom\">]><item id=\"&e;\"/>",
      u"<item id=\"&unknown;\"/>",
      u"<item><property name=\"a\" type=\"bstr\"><b/></property></item>",
      // bounds past the top of LONG: the second element has no index
      u"<item><property name=\"a\" type=\"array\" elem=\"i4\" lbound=\"2147483647\"><e type=\"i4\">1</e>"
      u"<e type=\"i4\">2</e></property></item>",
      u"<item><property name=\"a\" type=\"bytes\" lbound=\"2147483647\">0102</property></item>",
      deep.c_str(),
  };
  IZItemPtr item = kp::zhost::NewItem();
  item->put_ID(_bstr_t(u"keep"));
  kp::zhost::SetValue(Props(item), u"a", kNsMetadata, _variant_t(1L));
  item->put_Modified(VARIANT_FALSE);
  const std::u16string before = Xml(item);
  for (const char16_t* text : bad) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(item->put_XML(_bstr_t(text)), E_ZITEMS_BADXML) << static_cast<const char*>(_bstr_t(text));
    const std::u16string why = ErrorDescription();
    EXPECT_EQ(why.rfind(u"The XML cannot be loaded: ", 0), 0u) << static_cast<const char*>(_bstr_t(text));
    EXPECT_EQ(Xml(item), before);
    EXPECT_FALSE(Modified(item));
  }
  ISupportErrorInfoPtr sei(item);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IZXMLObject), S_OK);
}

// Attributes per element are bounded (libxml2 takes time growing with their square): a text
// with a great many of them is refused at once, with the reason.
TEST_F(ZItemsTest, ElementsWithTooManyAttributesAreRefused) {
  for (int count : {65, 200000}) {
    std::u16string text = u"<item id=\"x\"";
    for (int i = 1; i < count; ++i) text += u" a" + kp::Utf8ToUtf16Lossy(std::to_string(i)) + u"=\"\"";
    text += u"/>";
    IZItemPtr item = kp::zhost::NewItem();
    EXPECT_EQ(item->put_XML(_bstr_t(text.c_str())), E_ZITEMS_BADXML) << count;
    EXPECT_NE(ErrorDescription().find(u"line 1: An element has more than 64 attributes"), std::u16string::npos)
        << kp::Utf16ToUtf8Lossy(ErrorDescription());
  }
  IZItemPtr item = kp::zhost::NewItem();
  std::u16string text = u"<item id=\"x\"";
  for (int i = 1; i < 64; ++i) text += u" a" + kp::Utf8ToUtf16Lossy(std::to_string(i)) + u"=\"\"";
  EXPECT_EQ(item->put_XML(_bstr_t((text + u"/>").c_str())), S_OK);
}

// Arrays whose last element sits at the top of LONG: every walk over them must stop there.
TEST_F(ZItemsTest, ArraysEndingAtTheLargestIndexRoundTrip) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, INT32_MAX, 1);
  LONG at = INT32_MAX;
  _variant_t element(u"last");
  ASSERT_EQ(SafeArrayPutElement(sa, &at, &element), S_OK);
  VARIANT raw;
  raw.vt = VT_ARRAY | VT_VARIANT;
  raw.parray = sa;
  _variant_t variants(raw, false);
  _variant_t strings = StringsValue({u"only"}, INT32_MAX);

  IZItemPtr item = kp::zhost::NewItem();
  kp::zhost::SetValue(Props(item), u"v", kNsMetadata, variants);
  kp::zhost::SetValue(Props(item), u"s", kNsMetadata, strings);
  const std::u16string xml = Xml(item);
  EXPECT_NE(xml.find(u"last"), std::u16string::npos);
  EXPECT_NE(xml.find(u"only"), std::u16string::npos);
  IZItemPtr loaded = kp::zhost::NewItem();
  ASSERT_EQ(loaded->put_XML(_bstr_t(xml.c_str())), S_OK);
  EXPECT_EQ(Xml(loaded), xml);

  IZItemPtr copy = kp::zhost::CopyItem(item);
  EXPECT_EQ(Xml(copy), xml);
  EXPECT_NE(std::u16string(kp::zhost::ToString(item)).find(u"[1]"), std::u16string::npos);
}

// A caller's array may reach past the top of LONG; what cannot be addressed is refused, not
// silently dropped.
TEST_F(ZItemsTest, ArraysReachingPastTheLargestIndexAreRefused) {
  _variant_t strings = StringsValue({u"a", u"b"}, INT32_MAX);
  IZItemPtr item = kp::zhost::NewItem();
  kp::zhost::SetValue(Props(item), u"s", kNsMetadata, strings);
  IZXMLObjectPtr xml(item);
  BSTR text = nullptr;
  EXPECT_TRUE(FAILED(xml->get_XML(&text)));
  EXPECT_EQ(text, nullptr);
  SysFreeString(text);
  BSTR log = nullptr;
  ASSERT_EQ(xml->ToString(Missing(), &log), S_OK);
  EXPECT_NE(std::u16string(_bstr_t(log, false)).find(u"[2]"), std::u16string::npos);
}

TEST_F(ZItemsTest, ToStringIsOneLineWithIdAndValues) {
  IZItemPtr item = kp::zhost::NewItem();
  item->put_ID(_bstr_t(u"obj1"));
  kp::zhost::SetValue(Props(item), u"Title", kNsMetadata, _variant_t(u"Song"));
  kp::zhost::SetValue(Props(item), u"Size", kNsMetadata, _variant_t(42L));
  const std::u16string text(kp::zhost::ToString(item));
  EXPECT_EQ(text, std::u16string(u"ZItem id=\"obj1\" text2=\"\" {Title@") + kNsMetadata + u"=\"Song\", Size@" +
                      kNsMetadata + u"=42}");
}

// ---- threads ----

TEST(ZItemsThreads, OneItemAndOneListFromManyThreads) {
  ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  IZItemPtr item = kp::zhost::NewItem();
  IZEnumPtr list = kp::zhost::NewEnum();
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IZPropertiesPtr props = kp::zhost::Properties(item);
      const std::u16string own = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + t));
      for (int i = 0; i < kRounds; ++i) {
        props->SetValue(_bstr_t(own.c_str()), _bstr_t(kNsMetadata), _variant_t(static_cast<LONG>(i)));
        props->SetValue(_bstr_t(u"shared"), _bstr_t(kNsMetadata), _variant_t(u"value"));
        _variant_t v;
        props->GetValue(_bstr_t(u"shared"), _bstr_t(kNsMetadata), &v);
        BSTR xml = nullptr;
        item->get_XML(&xml);
        SysFreeString(xml);
        IZItemPtr copy;
        item->Copy(Missing(), &copy);
        IUnknownPtr e;
        props->get__NewEnum(&e);
        if (i % 3 == 0) props->RemoveValue(_bstr_t(u"shared"), _bstr_t(kNsMetadata));
        list->Add(_variant_t(static_cast<IUnknown*>(copy)), Missing());
        _variant_t found;
        list->Find(_bstr_t(own.c_str()), _bstr_t(kNsMetadata), _variant_t(static_cast<LONG>(i)), &found);
        if (i % 2 == 0) list->Remove(_variant_t(0L));
      }
    });
  }
  for (auto& th : threads) th.join();
  IZPropertiesPtr props = kp::zhost::Properties(item);
  for (int t = 0; t < kThreads; ++t) {
    const std::u16string own = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + t));
    EXPECT_EQ(LONG(kp::zhost::GetValue(props, own.c_str(), kNsMetadata)), kRounds - 1);
  }
  EXPECT_EQ(kp::zhost::Count(list), kThreads * kRounds / 2);
}

}  // namespace
