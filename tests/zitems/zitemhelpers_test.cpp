// Merging two host items: which properties, in which order, with which id and second text.
#include <zitems/zitemhelpers.h>

#include <kutilitylib/kexception.h>

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>
#include <platform/atl/atlsafearray.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/zregister.h>

#include <string>
#include <vector>

#include "tempstateroot.h"

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferConfig;
constexpr char16_t kNsCustom[] = u"urn:test:merge";  // a namespace without a fixed id

struct Prop {
  std::u16string name;
  std::u16string ns;
  _variant_t value;
};

_variant_t Text(const char16_t* s) { return _variant_t(s); }

_variant_t Bytes(std::vector<BYTE> bytes) {
  CComSafeArray<BYTE> array(static_cast<ULONG>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) array.SetAt(static_cast<LONG>(i), bytes[i]);
  VARIANT v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = array.Detach();
  return _variant_t(v, false);
}

CComPtr<IZItem> MakeItem(std::vector<Prop> props, const char16_t* id = u"", const char16_t* text2 = u"") {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr p = kp::zhost::Properties(item);
  for (const Prop& prop : props) kp::zhost::SetValue(p, prop.name.c_str(), prop.ns.c_str(), prop.value);
  item->put_ID(_bstr_t(id));
  item->put_Text2(_bstr_t(text2));
  return CComPtr<IZItem>(item.GetInterfacePtr());
}

// name@namespace in enumeration order.
std::vector<std::u16string> Keys(IZItem* item) {
  IZPropertiesPtr props = kp::zhost::Properties(item);
  IUnknown* unk = nullptr;
  EXPECT_EQ(props->get__NewEnum(&unk), S_OK);
  CComQIPtr<IEnumVARIANT> e(unk);
  unk->Release();
  std::vector<std::u16string> keys;
  CComVariant v;
  while (e->Next(1, &v, nullptr) == S_OK) {
    CComQIPtr<IZProperty> p(v.punkVal);
    CComBSTR name, ns;
    p->get_Name(&name);
    p->get_Namespace(&ns);
    keys.push_back(std::u16string(name.m_str ? name.m_str : u"") + u"@" + (ns.m_str ? ns.m_str : u""));
    v.Clear();
  }
  return keys;
}

std::u16string Key(const char16_t* name, const char16_t* ns) { return std::u16string(name) + u"@" + ns; }

_variant_t ValueOf(IZItem* item, const char16_t* name, const char16_t* ns) {
  return kp::zhost::GetValue(kp::zhost::Properties(item), name, ns);
}

std::u16string IdOf(IZItem* item) {
  CComBSTR s;
  item->get_ID(&s);
  return s.m_str ? s.m_str : u"";
}
std::u16string Text2Of(IZItem* item) {
  CComBSTR s;
  item->get_Text2(&s);
  return s.m_str ? s.m_str : u"";
}

class MergeItemsTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  }
};

TEST_F(MergeItemsTest, FirstItemsOrderThenTheSecondsOwnInKeyOrder) {
  auto first = MakeItem({{u"Zeta", kNsMetadata, Text(u"z")},
                         {u"Title", kNsMetadata, Text(u"t")},
                         {u"Count", kNsCustom, _variant_t(LONG{4})}});
  // "Title" in another namespace and "title" are properties of their own.
  auto second = MakeItem({{u"title", kNsMetadata, Text(u"lower")},
                          {u"Title", kNsTransferConfig, Text(u"config")},
                          {u"Art", kNsCustom, Bytes({1, 2, 3})},
                          {u"Beta", kNsMetadata, _variant_t(2.5)}});
  for (auto mode : {CZItemHelpers::MergeSecondWins, CZItemHelpers::MergeFirstWins,
                    CZItemHelpers::MergeFirstWhenEqual, CZItemHelpers::MergeMode(3)}) {
    CComPtr<IZItem> merged = CZItemHelpers::MergeItems(first, second, mode);
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged.p, first.p);
    EXPECT_EQ(Keys(merged), (std::vector<std::u16string>{
                                Key(u"Zeta", kNsMetadata), Key(u"Title", kNsMetadata), Key(u"Count", kNsCustom),
                                Key(u"Art", kNsCustom), Key(u"Beta", kNsMetadata), Key(u"Title", kNsTransferConfig),
                                Key(u"title", kNsMetadata)}))
        << mode;
    // Values keep their types, also in a namespace that has no fixed id.
    EXPECT_EQ(ValueOf(merged, u"Count", kNsCustom), _variant_t(LONG{4}));
    EXPECT_EQ(ValueOf(merged, u"Beta", kNsMetadata), _variant_t(2.5));
    _variant_t art = ValueOf(merged, u"Art", kNsCustom);
    EXPECT_EQ(art.vt, VT_ARRAY | VT_UI1);
  }
}

TEST_F(MergeItemsTest, ModeDecidesAConflict) {
  struct Case {
    const char* what;
    _variant_t first, second;
    int mode;
    bool kept;
    _variant_t expected;
  } cases[] = {
      {"second wins", Text(u"one"), Text(u"two"), 0, true, Text(u"two")},
      {"first wins", Text(u"one"), Text(u"two"), 1, true, Text(u"one")},
      {"first when equal, values differ", Text(u"one"), Text(u"two"), 2, false, {}},
      {"first when equal, values equal", Text(u"same"), Text(u"same"), 2, true, Text(u"same")},
      {"first when equal, types differ", _variant_t(LONG{5}), Text(u"5"), 2, false, {}},
      {"first when equal, equal arrays", Bytes({9, 8}), Bytes({9, 8}), 2, true, Bytes({9, 8})},
      {"first when equal, arrays differ", Bytes({9, 8}), Bytes({9, 7}), 2, false, {}},
      {"another mode", Text(u"one"), Text(u"two"), 3, false, {}},
      {"another mode, values equal", Text(u"same"), Text(u"same"), 7, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = MakeItem({{u"A", kNsMetadata, Text(u"a")}, {u"Title", kNsMetadata, c.first}});
    auto second = MakeItem({{u"Title", kNsMetadata, c.second}, {u"B", kNsMetadata, Text(u"b")}});
    CComPtr<IZItem> merged = CZItemHelpers::MergeItems(first, second, CZItemHelpers::MergeMode(c.mode));
    std::vector<std::u16string> expected{Key(u"A", kNsMetadata)};
    if (c.kept) expected.push_back(Key(u"Title", kNsMetadata));  // at the first item's place
    expected.push_back(Key(u"B", kNsMetadata));
    EXPECT_EQ(Keys(merged), expected);
    if (!c.kept) continue;
    _variant_t got = ValueOf(merged, u"Title", kNsMetadata);
    if (c.expected.vt & VT_ARRAY) {
      ASSERT_EQ(got.vt, c.expected.vt);
      EXPECT_EQ(CComSafeArray<BYTE>(got.parray).GetCount(), 2u);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(MergeItemsTest, IdAndSecondTextFollowTheMode) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    int mode;
    const char16_t* expected;
  } cases[] = {
      {u"a", u"b", 0, u"b"}, {u"a", u"b", 1, u"a"}, {u"a", u"b", 2, u""}, {u"a", u"b", 3, u""},
      {u"", u"b", 0, u"b"},  {u"", u"b", 1, u"b"},  {u"", u"b", 2, u"b"}, {u"a", u"", 0, u"a"},
      {u"a", u"", 2, u"a"},  {u"", u"", 1, u""},
  };
  for (const Case& c : cases) {
    auto first = MakeItem({}, c.first, c.first);
    auto second = MakeItem({}, c.second, c.second);
    CComPtr<IZItem> merged = CZItemHelpers::MergeItems(first, second, CZItemHelpers::MergeMode(c.mode));
    EXPECT_EQ(IdOf(merged), c.expected) << c.mode;
    EXPECT_EQ(Text2Of(merged), c.expected) << c.mode;
  }
}

TEST_F(MergeItemsTest, MissingItems) {
  EXPECT_EQ(CZItemHelpers::MergeItems(nullptr, nullptr, CZItemHelpers::MergeSecondWins), nullptr);
  auto item = MakeItem({{u"A", kNsMetadata, Text(u"a")}});
  for (auto [first, second] : {std::pair<IZItem*, IZItem*>{item, nullptr}, {nullptr, item}}) {
    try {
      CZItemHelpers::MergeItems(first, second, CZItemHelpers::MergeSecondWins);
      ADD_FAILURE() << "nothing thrown";
    } catch (const CKException& e) {
      EXPECT_TRUE(e.HasErrorCode(1010));
      EXPECT_NE(std::u16string(e.GetXML().GetString()).find(u"CZItemHelpers::MergeItems"), std::u16string::npos);
    }
  }
}

}  // namespace
