// The host item helpers: values by namespace URI and id, typed reads, lists, copies, and a
// failing host call arriving as a CKException with the host's HRESULT and error text.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "zfixture.h"
#include "zmtptransfer/zitemaccess.h"

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferConfig;
using kp::zhost::kNsTransferMtp;

class ItemAccess : public ZComponentTest {};

TEST_F(ItemAccess, ValuesByUriAndByIdAreOneProperty) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetValue(item, u"Title", kNsMetadata, CComVariant(u"song"));
  CZItemAccess::SetValue(item, u"ClientMinorVersion", ZNS_TRANSFER_CONFIG, CComVariant(u"7"));
  CZItemAccess::AddValue(item, u"Count", kNsTransferMtp, CComVariant(5));

  EXPECT_TRUE(CZItemAccess::HasValue(item, u"Title", ZNS_METADATA));
  EXPECT_TRUE(CZItemAccess::HasValue(item, u"ClientMinorVersion", kNsTransferConfig));
  EXPECT_FALSE(CZItemAccess::HasValue(item, u"title", kNsMetadata));  // names are exact
  EXPECT_EQ(CZItemAccess::GetString(item, u"Title", ZNS_METADATA), u"song");
  EXPECT_EQ(CZItemAccess::GetUInt(item, u"ClientMinorVersion", ZNS_TRANSFER_CONFIG), 7u);
  EXPECT_EQ(CZItemAccess::GetString(item, u"Count", kNsTransferMtp), u"5");
  EXPECT_EQ(CZItemAccess::GetLong(item, u"Count", ZNS_TRANSFER_MTP), 5);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(item)), 3);

  // A property that is not there reads as nothing.
  EXPECT_EQ(CZItemAccess::GetValue(item, u"Missing", kNsMetadata).vt, VT_EMPTY);
  EXPECT_EQ(CZItemAccess::GetString(item, u"Missing", ZNS_METADATA), u"");
  EXPECT_FALSE(CZItemAccess::GetBool(item, u"Missing", ZNS_METADATA));

  EXPECT_TRUE(CZItemAccess::RemoveValue(item, u"Title", ZNS_METADATA));
  EXPECT_FALSE(CZItemAccess::RemoveValue(item, u"Title", kNsMetadata));
  EXPECT_FALSE(CZItemAccess::HasValue(item, u"Title", kNsMetadata));
}

TEST_F(ItemAccess, FilterElementsAreBarePropertyCollections) {
  CComPtr<IZProperties> filter = CZItemAccess::CreateFilter(factory_);
  CZItemAccess::SetValue(filter, u"EnumOperand", kNsTransferMtp, CComVariant(1));
  EXPECT_TRUE(CZItemAccess::HasValue(filter, u"EnumOperand", ZNS_TRANSFER_MTP));
  EXPECT_EQ(CZItemAccess::GetString(filter, u"EnumOperand", ZNS_TRANSFER_MTP), u"1");
  EXPECT_FALSE(CZItemAccess::AsItem(CComVariant(static_cast<IDispatch*>(nullptr))));
}

TEST_F(ItemAccess, ItemsCopyAndTravelAsXml) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetID(item, u"id-1");
  CZItemAccess::SetText2(item, u"second");
  CZItemAccess::SetString(item, u"Title", kNsMetadata, u"a & b");
  CZItemAccess::SetModified(item, false);
  EXPECT_FALSE(CZItemAccess::GetModified(item));

  CComPtr<IZItem> copy = CZItemAccess::Copy(item);
  CZItemAccess::SetString(copy, u"Title", ZNS_METADATA, u"changed");
  EXPECT_EQ(CZItemAccess::GetString(item, u"Title", kNsMetadata), u"a & b");
  EXPECT_EQ(CZItemAccess::GetID(copy), u"id-1");

  CComPtr<IZItem> target = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetString(target, u"Album", kNsMetadata, u"kept");
  CZItemAccess::CopyInto(copy, target);
  EXPECT_EQ(CZItemAccess::GetString(target, u"Title", kNsMetadata), u"changed");
  EXPECT_EQ(CZItemAccess::GetString(target, u"Album", kNsMetadata), u"kept");

  CComPtr<IZItem> loaded = CZItemAccess::CreateItem(factory_);
  CZItemAccess::PutXML(loaded, CZItemAccess::GetXML(item));
  EXPECT_EQ(CZItemAccess::GetID(loaded), u"id-1");
  EXPECT_EQ(CZItemAccess::GetText2(loaded), u"second");
  EXPECT_EQ(CZItemAccess::GetString(loaded, u"Title", kNsMetadata), u"a & b");
  EXPECT_NE(CZItemAccess::ToString(loaded).Find(u"id-1"), -1);
}

TEST_F(ItemAccess, ListsHoldItemsAndLists) {
  CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
  CComPtr<IZItem> first = CZItemAccess::CreateItem(factory_);
  CComPtr<IZItem> second = CZItemAccess::CreateItem(factory_);
  CComPtr<IZEnum> inner = CZItemAccess::CreateList(factory_);
  CZItemAccess::SetString(second, u"URI", kNsMetadata, u"C:\\b.mp3");
  CZItemAccess::Add(list, first);
  CZItemAccess::AddUnknown(list, second);
  CZItemAccess::Add(list, inner);

  ASSERT_EQ(CZItemAccess::GetCount(list), 3);
  EXPECT_EQ(CZItemAccess::GetElement(list, 0).vt, VT_DISPATCH);
  EXPECT_EQ(CZItemAccess::GetElement(list, 1).vt, VT_UNKNOWN);
  EXPECT_TRUE(CZItemAccess::GetItem(list, 1).IsEqualObject(second));
  EXPECT_FALSE(CZItemAccess::AsItem(CZItemAccess::GetElement(list, 2)));
  EXPECT_TRUE(CZItemAccess::AsList(CZItemAccess::GetElement(list, 2)).IsEqualObject(inner));

  EXPECT_TRUE(CZItemAccess::AsItem(CZItemAccess::Find(list, u"URI", kNsMetadata, CComVariant(u"C:\\b.mp3")))
                  .IsEqualObject(second));
  CComVariant none = CZItemAccess::Find(list, u"URI", kNsMetadata, CComVariant(u"other"));
  EXPECT_EQ(none.vt, VT_DISPATCH);
  EXPECT_EQ(none.pdispVal, nullptr);

  // A list kept as a property comes back as a list.
  CZItemAccess::SetValue(first, u"ListItems", kNsTransferMtp, CComVariant(static_cast<IDispatch*>(inner)));
  EXPECT_TRUE(CZItemAccess::GetList(first, u"ListItems", kNsTransferMtp).IsEqualObject(inner));
  EXPECT_FALSE(CZItemAccess::GetList(second, u"ListItems", kNsTransferMtp));

  CZItemAccess::Remove(list, 0);
  EXPECT_TRUE(CZItemAccess::GetItem(list, 0).IsEqualObject(second));
  CZItemAccess::Clear(list);
  EXPECT_EQ(CZItemAccess::GetCount(list), 0);
}

TEST_F(ItemAccess, FailuresBecomeCKExceptionsWithTheHostsCode) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
  CZItemAccess::Add(list, CZItemAccess::CreateList(factory_));
  struct Case {
    const char* what;
    std::function<void()> call;
    HRESULT hr;
    bool hostText;  // the description is the host's error information, not the system text
  };
  const std::vector<Case> cases = {
      {"unknown namespace id", [&] { CZItemAccess::SetValue(item, u"X", 999, CComVariant(1)); }, E_INVALIDARG, true},
      {"index past the end", [&] { CZItemAccess::GetElement(list, 5); }, DISP_E_BADINDEX, true},
      {"text that is no item", [&] { CZItemAccess::PutXML(item, u"<nonsense"); }, E_ZITEMS_BADXML, true},
      {"element that is no item", [&] { CZItemAccess::GetItem(list, 0); }, E_POINTER, false},
      {"null item", [&] { CZItemAccess::HasValue(static_cast<IZItem*>(nullptr), u"X", 1); }, E_POINTER, false},
      {"null list", [&] { CZItemAccess::GetCount(static_cast<IZEnum*>(nullptr)); }, E_POINTER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKException e = CatchK(c.call);
    EXPECT_EQ(e.GetHRESULT(), c.hr);
    const std::u16string description = EntryField(e, u"description");
    EXPECT_FALSE(description.empty());
    if (c.hostText) {
      EXPECT_NE(description, std::u16string(_com_error(c.hr).ErrorMessage()));
    }
    // The way up names the helper that made the call.
    EXPECT_NE(e.GetXML().Find(u"CZItemAccess::"), -1);
  }
}

TEST_F(ItemAccess, AValueThatDoesNotConvertNamesTheProperty) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetString(item, u"ClientMajorVersion", ZNS_TRANSFER_CONFIG, u"abc");
  CKException e = CatchK([&] { CZItemAccess::GetUInt(item, u"ClientMajorVersion", ZNS_TRANSFER_CONFIG); });
  EXPECT_EQ(e.GetHRESULT(), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(EntryField(e, u"Property"), u"ClientMajorVersion");
}

}  // namespace
