// The device wrapper's held device, interfaces and property cache, and object creation.
#include "devicefixture.h"

#include "zmtptransfer/zmtptransfererrors.h"

#include <kutilitylib/kguid.h>

#include <functional>

namespace ztest {
namespace {

using kp::wpdsim::ForcedResult;

class WPDBaseCore : public PhoneTest {};

TEST_F(WPDBaseCore, DeviceNameSerialAndPnPId) {
  EXPECT_EQ(wpd_.GetName().Str(), u"Test Phone");
  EXPECT_EQ(wpd_.GetSerialNumber().Str(), u"SN42");
  EXPECT_EQ(wpd_.GetPnPId().Str(), PnpId("p1"));
  EXPECT_TRUE(wpd_.GetDevicePtr().IsEqualObject(device_));
  wpd_.CheckIsInitialized();
}

TEST_F(WPDBaseCore, SameKeysInTheSameOrderAskThePhoneOnce) {
  const std::vector<PROPERTYKEY> ab{WPD_OBJECT_NAME, WPD_DEVICE_SERIAL_NUMBER};
  const std::vector<PROPERTYKEY> ba{WPD_DEVICE_SERIAL_NUMBER, WPD_OBJECT_NAME};
  const uint64_t before = Calls("GetValues");
  CComPtr<IPortableDeviceValues> first = wpd_.GetObjectProperties(&ab, u"DEVICE");
  CComPtr<IPortableDeviceValues> again = wpd_.GetObjectProperties(&ab, u"DEVICE");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.p, again.p);  // one value set, shared with the cache
  EXPECT_EQ(Calls("GetValues"), before + 1);
  wpd_.GetObjectProperties(&ba, u"DEVICE");
  EXPECT_EQ(Calls("GetValues"), before + 2);
  EXPECT_EQ(wpd_.m_mapPropertyCache.count(
                u"DEVICE_2_ef6b490d-5cd8-437a-affc-da8b60ee4a3c_4_26d4979a-e643-4626-9e2b-736dc0c92fdc_9"),
            1u);
}

TEST_F(WPDBaseCore, NoKeysAndAnEmptyListShareTheEntryOfAllProperties) {
  const std::vector<PROPERTYKEY> none;
  const uint64_t before = Calls("GetValues");
  CComPtr<IPortableDeviceValues> all = wpd_.GetObjectProperties(nullptr, storage_.c_str());
  CComPtr<IPortableDeviceValues> empty = wpd_.GetObjectProperties(&none, storage_.c_str());
  EXPECT_EQ(Calls("GetValues"), before + 1);
  ASSERT_TRUE(all);
  EXPECT_EQ(all.p, empty.p);
  EXPECT_EQ(wpd_.m_mapPropertyCache.count(storage_.c_str()), 1u);
  LPWSTR name = nullptr;
  ULONGLONG capacity = 0;
  EXPECT_EQ(all->GetStringValue(WPD_OBJECT_NAME, &name), S_OK);
  EXPECT_EQ(Take(name), u"Internal");
  EXPECT_EQ(all->GetUnsignedLargeIntegerValue(WPD_STORAGE_CAPACITY, &capacity), S_OK);
}

TEST_F(WPDBaseCore, AFailedReadIsKeptAsNothingAndAskedAgain) {
  F().Force({"GetValues", u"DEVICE", {}, E_FAIL, true});
  const uint64_t before = Calls("GetValues");
  EXPECT_EQ(wpd_.GetSerialNumber().Str(), u"");
  ASSERT_EQ(wpd_.m_mapPropertyCache.size(), 1u);
  EXPECT_FALSE(wpd_.m_mapPropertyCache.begin()->second);
  EXPECT_EQ(wpd_.GetSerialNumber().Str(), u"SN42");
  EXPECT_EQ(Calls("GetValues"), before + 2);
}

TEST_F(WPDBaseCore, TypedReadsAnswerNeutrallyWhenAValueIsMissing) {
  EXPECT_EQ(wpd_.GetGUIDObjectProperty(storage_.c_str()), WPD_FUNCTIONAL_CATEGORY_STORAGE);
  EXPECT_EQ(wpd_.GetGUIDObjectProperty(Folder(storage_, u"F").c_str()), GUID_NULL);
  EXPECT_EQ(wpd_.GetUI8ObjectProperty(u"no-such-object"), 0u);
  EXPECT_EQ(wpd_.GetStringObjectProperty(WPD_OBJECT_NAME, u"no-such-object").Str(), u"");
  const std::u16string file = File(storage_, u"a.mp3", std::string(1234, 'x'));
  EXPECT_EQ(wpd_.GetUI8ObjectProperty(file.c_str()), 1234u);
}

TEST_F(WPDBaseCore, WithoutADevice) {
  const std::vector<PROPERTYKEY> name{WPD_OBJECT_NAME};
  CComPtr<IPortableDeviceValues> values = wpd_.GetObjectProperties(&name, u"DEVICE");
  wpd_.Clear();
  EXPECT_TRUE(wpd_.m_mapPropertyCache.empty());
  // What the cache holds is still answered.
  wpd_.m_mapPropertyCache[u"DEVICE_1_ef6b490d-5cd8-437a-affc-da8b60ee4a3c_4"] = values;
  EXPECT_EQ(wpd_.GetName().Str(), u"Test Phone");
  EXPECT_EQ(wpd_.GetPnPId().Str(), u"");
  EXPECT_FALSE(wpd_.GetDevicePtr());
  EXPECT_FALSE(wpd_.DeleteObject(u""));
  struct Case {
    const char* what;
    std::function<void()> call;
    LONG code;
  } cases[] = {
      {"CheckIsInitialized", [&] { wpd_.CheckIsInitialized(); }, 1013},
      {"GetDeviceContentPtr", [&] { wpd_.GetDeviceContentPtr(); }, 59002},
      {"GetDevicePropertiesPtr", [&] { wpd_.GetDevicePropertiesPtr(); }, 59002},
      {"uncached key", [&] { wpd_.GetSerialNumber(); }, 59002},
      {"DeleteObject", [&] { wpd_.DeleteObject(u"o1"); }, 59002},
      {"CreateFolder", [&] { wpd_.CreateFolder(storage_.c_str(), u"F"); }, 59002},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeOf(c.call), c.code) << c.what;
}

TEST_F(WPDBaseCore, ResetCacheAsksThePhoneAgain) {
  wpd_.GetName();
  CComPtr<IPortableDeviceContent> content = wpd_.GetDeviceContentPtr();
  wpd_.ResetCache();
  EXPECT_TRUE(wpd_.m_mapPropertyCache.empty());
  const uint64_t before = Calls("GetValues");
  wpd_.GetName();
  EXPECT_EQ(Calls("GetValues"), before + 1);
  EXPECT_NE(wpd_.GetDeviceContentPtr().p, content.p);  // made anew from the device
}

TEST_F(WPDBaseCore, InterfacesThatCannotBeHadAreErrors) {
  for (const char* method : {"Content", "Properties"}) {
    wpd_.ResetCache();
    F().Force({method, {}, {}, E_ACCESSDENIED, true});
    EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetDevicePropertiesPtr(); }), E_ACCESSDENIED) << method;
    EXPECT_TRUE(wpd_.GetDevicePropertiesPtr()) << method;
  }
}

TEST_F(WPDBaseCore, ADisconnectedPhoneHasNoSerialNumber) {
  EXPECT_EQ(wpd_.GetName().Str(), u"Test Phone");
  F().DisconnectAt("GetValues", 1, false);
  EXPECT_EQ(wpd_.GetSerialNumber().Str(), u"");
  wpd_.ResetCache();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetSerialNumber(); }), kp::wpdsim::kDisconnectedResult);
  EXPECT_EQ(wpd_.GetPnPId().Str(), u"");
}

TEST_F(WPDBaseCore, DeleteIsTrueOnlyWhenTheObjectWent) {
  const std::u16string empty = Folder(storage_, u"Empty");
  const std::u16string full = Folder(storage_, u"Full");
  const std::u16string child = File(full, u"a.mp3", "abc");
  const std::u16string refused = File(storage_, u"b.mp3", "abc");
  F().Force({"Delete", refused, {}, E_ACCESSDENIED, true});
  struct Case {
    std::u16string id;
    bool deleted;
  } cases[] = {{empty, true}, {full, false}, {refused, false}, {u"no-such-object", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(wpd_.DeleteObject(c.id.c_str()), c.deleted) << kp::Utf16ToUtf8Lossy(c.id);
    EXPECT_EQ(Exists(c.id), !c.deleted && c.id != u"no-such-object");
  }
  EXPECT_TRUE(Exists(child));  // no recursion
}

TEST_F(WPDBaseCore, ADeletedObjectLeavesNoCacheEntries) {
  const std::vector<PROPERTYKEY> name{WPD_OBJECT_NAME};
  wpd_.GetObjectProperties(&name, u"o12");
  wpd_.GetObjectProperties(nullptr, u"o1");
  wpd_.GetObjectProperties(&name, u"o1");
  wpd_.GetObjectProperties(&name, u"o2");
  wpd_.m_mapPUOIDToObjectId[PnpId("p1").c_str()] = {{u"{A}", u"o1"}, {u"{B}", u"o2"}};
  wpd_.RemoveObjectFromCaches(u"o1");
  ASSERT_EQ(wpd_.m_mapPropertyCache.size(), 1u);
  EXPECT_EQ(wpd_.m_mapPropertyCache.begin()->first.Str().substr(0, 3), u"o2_");
  EXPECT_EQ(wpd_.m_mapPUOIDToObjectId.begin()->second.size(), 1u);
  EXPECT_EQ(wpd_.m_mapPUOIDToObjectId.begin()->second.count(u"{B}"), 1u);
}

TEST_F(WPDBaseCore, ClearAndInitWithTheSamePhoneKeepPUOIDsAndTheCookie) {
  wpd_.m_mapPUOIDToObjectId[u"pnp"][u"{A}"] = u"o1";
  wpd_.m_strEventCookie = u"cookie";
  wpd_.Clear();
  wpd_.Init(device_);
  EXPECT_EQ(wpd_.m_mapPUOIDToObjectId[u"pnp"][u"{A}"].Str(), u"o1");
  EXPECT_EQ(wpd_.m_strEventCookie.Str(), u"cookie");
  wpd_.m_strEventCookie.Empty();
}

// ---- creation ----

TEST_F(WPDBaseCore, FolderValuesGoToThePhoneInOrder) {
  F().EnableTrace(true);
  const CStringW id = wpd_.CreateFolder(storage_.c_str(), u"Music");
  ASSERT_FALSE(id.IsEmpty());
  EXPECT_EQ(Str(id.Str(), WPD_OBJECT_NAME), u"Music");
  EXPECT_EQ(Str(id.Str(), WPD_OBJECT_ORIGINAL_FILE_NAME), u"Music");
  EXPECT_EQ(Str(id.Str(), WPD_OBJECT_PARENT_ID), storage_);
  CComPtr<IPortableDeviceValues> v;
  GUID type{}, format{};
  ASSERT_EQ(props_->GetValues(id, nullptr, &v), S_OK);
  v->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
  v->GetGuidValue(WPD_OBJECT_FORMAT, &format);
  EXPECT_EQ(type, WPD_CONTENT_TYPE_FOLDER);
  EXPECT_EQ(format, WPD_OBJECT_FORMAT_PROPERTIES_ONLY);

  // Empty texts are left out.
  EXPECT_NE(ErrorCodeOf([&] { wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"", u"", WPD_CONTENT_TYPE_FOLDER,
                                                            WPD_OBJECT_FORMAT_PROPERTIES_ONLY); }),
            0);
  std::vector<std::vector<PROPERTYKEY>> sent;
  for (const auto& t : F().Trace())
    if (t.method == "CreateObjectWithPropertiesOnly") sent.push_back(t.keys);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::vector<PROPERTYKEY>{WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME, WPD_OBJECT_CONTENT_TYPE,
                                               WPD_OBJECT_FORMAT, WPD_OBJECT_ORIGINAL_FILE_NAME}));
  EXPECT_EQ(sent[1], (std::vector<PROPERTYKEY>{WPD_OBJECT_PARENT_ID, WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_FORMAT}));
}

TEST_F(WPDBaseCore, ARefusedCreationCarriesThePhonesResultAndWhatWasAsked) {
  F().SetStorageReadOnly(storage_, true);
  try {
    wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"Mix", u"Mix.pla", WPD_CONTENT_TYPE_PLAYLIST,
                                  WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
    FAIL() << "no error";
  } catch (const CKException& e) {
    const CKXmlNode* entry = e.GetEntry(true);
    EXPECT_EQ(CKException::GetEntryCode(entry), E_ACCESSDENIED);
    const CStringW xml = e.GetXML();
    for (const char16_t* part :
         {u"<ParentObjectId>", u"<Name>Mix</Name>", u"<Filename>Mix.pla</Filename>",
          u"<ContentType>1a33f7e4-af13-48f5-994e-77369dfe04a3</ContentType>",
          u"<ObjectFormat>ba050000-ae6c-4804-98ba-c57b46965fe7</ObjectFormat>"})
      EXPECT_NE(xml.Find(part), -1) << kp::Utf16ToUtf8Lossy(part);
    // One stack entry for the block that creates, one for the method.
    int stackEntries = 0;
    for (int at = xml.Find(u"<errorcode>1005</errorcode>"); at != -1; at = xml.Find(u"<errorcode>1005</errorcode>", at + 1))
      ++stackEntries;
    EXPECT_EQ(stackEntries, 2);
  }
}

}  // namespace
}  // namespace ztest
