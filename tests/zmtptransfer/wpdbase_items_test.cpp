// Device values to host items through the property maps; storage paths, playlist
// references, object types and the readers of single values.
#include "devicefixture.h"
#include "scripteddevice.h"

#include <kutilitylib/kguid.h>
#include <kutilitylib/kresource.h>

#include <platform/atl/atlvariant.h>
#include <platform/com/oleauto.h>
#include <platform/zhost/znamespaces.h>

#include "zmtptransfer/zitemaccess.h"

#include <functional>

namespace ztest {
namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferConfig;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;

constexpr GUID kKeys = {0x5E1F0000, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr char16_t kNs[] = u"urn:test";

PROPERTYKEY Key(DWORD pid) { return {kKeys, pid}; }

void SetDate(IPortableDeviceValues* v, const PROPERTYKEY& key, DATE date) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_DATE;
  pv.date = date;
  v->SetValue(key, &pv);
}

class WPDBaseItems : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(CKResource::LoadTextResource(nullptr), objectMap_, configMap_, false));
  }
  CComPtr<IZItem> NewItem() { return CZItemAccess::CreateItem(factory_); }
  static CComVariant Value(IZItem* item, const char16_t* name, const char16_t* ns) {
    return CZItemAccess::GetValue(item, name, CStringW(ns));
  }
  static bool Has(IZItem* item, const char16_t* name, const char16_t* ns) {
    return CZItemAccess::HasValue(item, name, CStringW(ns));
  }
  CComPtr<IPortableDeviceValues> AllValues(const std::u16string& id) {
    CComPtr<IPortableDeviceValues> v;
    EXPECT_EQ(props_->GetValues(id.c_str(), nullptr, &v), S_OK);
    return v;
  }
  // A wrapper whose phone also has the objects of the test's own making.
  void Craft(const std::u16string& id, IPortableDeviceValues* values) { crafted_[id] = values; }
  void UseCrafted() {
    auto* props = new ScriptedProperties(props_);
    props->objects = crafted_;
    CComPtr<IPortableDeviceProperties> p;
    p.Attach(props);
    CComPtr<IPortableDeviceContent> content;
    content.Attach(new ScriptedContent(content_, {std::nullopt, std::nullopt, p, nullptr}));
    scripted_.Attach(new ScriptedDevice(device_, content, nullptr));
    wpd_.Init(scripted_);
  }
  static CComPtr<IPortableDeviceValues> Folderish(const char16_t* id, const char16_t* name, const char16_t* parent) {
    CComPtr<IPortableDeviceValues> v = NewValues();
    v->SetStringValue(WPD_OBJECT_ID, id);
    v->SetStringValue(WPD_OBJECT_NAME, name);
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent);
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    return v;
  }

  CZPropertyMap objectMap_, configMap_;
  std::map<std::u16string, CComPtr<IPortableDeviceValues>> crafted_;
  CComPtr<IPortableDevice> scripted_;
};

// ---- mapped values ----

TEST_F(WPDBaseItems, EachValueTypeOfTheMap) {
  const GUID guid = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  const CZPropertyMap map{
      {Key(1), u"S", kNs, u"string"}, {Key(2), u"I", kNs, u"int"},     {Key(3), u"F", kNs, u"float"},
      {Key(4), u"B", kNs, u"bool"},   {Key(5), u"D", kNs, u"date"},    {Key(6), u"G", kNs, u"guid"},
      {Key(6), u"GAsIs", kNs, u""},   {Key(7), u"U8", kNs, u""},       {Key(8), u"Bogus", kNs, u"number"},
      {Key(9), u"Big", kNs, u"int"},  {Key(10), u"First", kNs, u"int"}, {Key(10), u"Then", kNs, u""},
      {Key(11), u"Bytes", kNs, u""},  {Key(12), u"Error", kNs, u""},   {Key(13), u"Text", kNs, u""},
      {Key(14), u"Narrow", kNs, u""},
  };
  CComPtr<IPortableDeviceValues> v = NewValues();
  v->SetUnsignedIntegerValue(Key(1), 42);
  v->SetStringValue(Key(2), u"17");
  v->SetFloatValue(Key(3), 2.5f);
  v->SetSignedIntegerValue(Key(4), 0);
  SetDate(v, Key(5), 45000.5);
  v->SetGuidValue(Key(6), guid);
  v->SetUnsignedLargeIntegerValue(Key(7), 5);
  v->SetStringValue(Key(8), u"x");
  v->SetUnsignedLargeIntegerValue(Key(9), 5000000000ull);
  v->SetStringValue(Key(10), u"7");
  BYTE bytes[3] = {1, 2, 3};
  v->SetBufferValue(Key(11), bytes, 3);
  v->SetErrorValue(Key(12), E_FAIL);
  v->SetStringValue(Key(13), u"plain");
  PROPVARIANT narrow;
  PropVariantInit(&narrow);
  narrow.vt = VT_LPSTR;
  narrow.pszVal = const_cast<char*>("narrow");
  v->SetValue(Key(14), &narrow);

  CComPtr<IZItem> item = NewItem();
  wpd_.SetPropertiesToItem(map, v, item);
  struct Case {
    const char16_t* name;
    VARTYPE vt;  // VT_EMPTY: not set
    std::function<bool(const VARIANT&)> holds;
  } cases[] = {
      {u"S", VT_BSTR, [](const VARIANT& x) { return CStringW(x.bstrVal) == u"42"; }},
      {u"I", VT_I4, [](const VARIANT& x) { return x.lVal == 17; }},
      {u"F", VT_R8, [](const VARIANT& x) { return x.dblVal == 2.5; }},
      {u"B", VT_BOOL, [](const VARIANT& x) { return x.boolVal == VARIANT_FALSE; }},
      {u"D", VT_DATE, [](const VARIANT& x) { return x.date == 45000.5; }},
      {u"G", VT_BSTR, [](const VARIANT& x) { return CStringW(x.bstrVal) == u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"; }},
      {u"GAsIs", VT_EMPTY, {}},  // a GUID is only a PROPVARIANT
      {u"U8", VT_UI8, [](const VARIANT& x) { return x.ullVal == 5; }},
      {u"Bogus", VT_EMPTY, {}},
      {u"Big", VT_EMPTY, {}},  // does not fit an int
      {u"First", VT_I4, [](const VARIANT& x) { return x.lVal == 7; }},
      {u"Then", VT_I4, [](const VARIANT& x) { return x.lVal == 7; }},  // as the row before left it
      {u"Bytes", VT_EMPTY, {}},
      {u"Error", VT_EMPTY, {}},
      {u"Text", VT_BSTR, [](const VARIANT& x) { return CStringW(x.bstrVal) == u"plain"; }},
      {u"Narrow", VT_EMPTY, {}},
  };
  for (const Case& c : cases) {
    const CComVariant value = Value(item, c.name, kNs);
    EXPECT_EQ(value.vt, c.vt) << kp::Utf16ToUtf8Lossy(c.name);
    if (c.holds && value.vt == c.vt) {
      EXPECT_TRUE(c.holds(value)) << kp::Utf16ToUtf8Lossy(c.name);
    }
  }
}

TEST_F(WPDBaseItems, DurationsInSecondsAndTitlesWithoutPlaylistExtensions) {
  struct Case {
    const char16_t* name;
    const char16_t* title;
  } cases[] = {{u"Summer.mix.pla", u"Summer.mix"}, {u"Road.aac", u"Road"}, {u"Summer.PLA", u"Summer.PLA"},
               {u"Song.mp3", u"Song.mp3"},         {u"NoDot", u"NoDot"}};
  for (const Case& c : cases) {
    CComPtr<IPortableDeviceValues> v = NewValues();
    v->SetStringValue(WPD_OBJECT_NAME, c.name);
    CComPtr<IZItem> item = NewItem();
    wpd_.SetPropertiesToItem(objectMap_, v, item);
    EXPECT_EQ(CStringW(Value(item, u"Title", kNsMetadata).bstrVal).Str(), c.title);
  }
  CComPtr<IPortableDeviceValues> v = NewValues();
  v->SetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION, 500);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 1234);
  CComPtr<IZItem> item = NewItem();
  wpd_.SetPropertiesToItem(objectMap_, v, item);
  const CComVariant duration = Value(item, u"Duration", kNsMetadata);
  EXPECT_EQ(duration.vt, VT_R8);
  EXPECT_EQ(duration.dblVal, 0.5);
  EXPECT_EQ(Value(item, u"Size", kNsMetadata).vt, VT_I4);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 1ull << 32);
  CComPtr<IZItem> big = NewItem();
  wpd_.SetPropertiesToItem(objectMap_, v, big);
  EXPECT_FALSE(Has(big, u"Size", kNsMetadata));
}

TEST_F(WPDBaseItems, NothingToSetAndNowhereToSetIt) {
  CComPtr<IPortableDeviceValues> v = NewValues();
  v->SetStringValue(WPD_OBJECT_NAME, u"x");
  wpd_.SetPropertiesToItem({}, v, nullptr);  // an empty map sets nothing
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SetPropertiesToItem(objectMap_, v, nullptr); }), E_POINTER);
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SetPropertiesToItem(objectMap_, nullptr, NewItem()); }), 1010);
}

TEST_F(WPDBaseItems, TheDevicesConfiguration) {
  CComPtr<IZItem> device = wpd_.GetConfigurationProperties(u"DEVICE", configMap_);
  EXPECT_EQ(CZItemAccess::GetString(device, u"SerialNumber", CStringW(kNsTransferConfig)).Str(), u"SN42");
  EXPECT_EQ(CZItemAccess::GetString(device, u"FriendlyName", CStringW(kNsTransferMtp)).Str(), u"Test Phone");
  CComPtr<IZItem> nothing = wpd_.GetConfigurationProperties(u"no-such-object", configMap_);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(nothing)), 0);
  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetConfigurationProperties(u"DEVICE", configMap_); }), 59002);
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStorageProperties(configMap_); }), 59002);
}

TEST_F(WPDBaseItems, StoragesSummedWithTheirOwnPropertiesNumbered) {
  CComPtr<IZItem> r = wpd_.GetStorageProperties(configMap_);
  EXPECT_EQ(CZItemAccess::GetString(r, u"StorageName", CStringW(kNsTransferMtp)).Str(), u"Internal");
  EXPECT_EQ(CZItemAccess::GetString(r, u"StorageName (2)", CStringW(kNsTransferMtp)).Str(), u"Card");
  EXPECT_EQ(CZItemAccess::GetString(r, u"StorageID (2)", CStringW(kNsTransferConfig)).Str(), card_);
  const CComVariant count = CZItemAccess::GetValue(r, u"NumberOfStorages", ZNS_TRANSFER_CONFIG);
  EXPECT_EQ(count.vt, VT_INT);
  EXPECT_EQ(count.intVal, 2);
  const CComVariant total = CZItemAccess::GetValue(r, u"TotalMemory", ZNS_TRANSFER_CONFIG);
  EXPECT_EQ(total.vt, VT_I8);
  EXPECT_EQ(total.llVal, 2 * (1 << 24));
  EXPECT_EQ(CZItemAccess::GetValue(r, u"FreeMemory", ZNS_TRANSFER_CONFIG).vt, VT_I8);
  CComPtr<IZEnum> storages = CZItemAccess::GetList(r, u"Storages", CStringW(kNsTransferConfig));
  ASSERT_TRUE(storages);
  ASSERT_EQ(CZItemAccess::GetCount(storages), 2);
  EXPECT_EQ(CZItemAccess::GetElement(storages, 1).vt, VT_UNKNOWN);
  CComPtr<IZItem> second = CZItemAccess::AsItem(CZItemAccess::GetElement(storages, 1));
  EXPECT_EQ(CZItemAccess::GetString(second, u"StorageName", CStringW(kNsTransferMtp)).Str(), u"Card");

  F().Force({"GetFunctionalObjects", {}, {}, E_FAIL, true});
  CComPtr<IZItem> none = wpd_.GetStorageProperties(configMap_);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(none)), 3);
  EXPECT_EQ(CZItemAccess::GetValue(none, u"NumberOfStorages", ZNS_TRANSFER_CONFIG).intVal, 0);
  EXPECT_EQ(CZItemAccess::GetValue(none, u"TotalMemory", ZNS_TRANSFER_CONFIG).llVal, 0);
  F().Force({"Capabilities", {}, {}, E_ACCESSDENIED, true});
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStorageProperties(configMap_); }), E_ACCESSDENIED);
}

// ---- storage paths ----

TEST_F(WPDBaseItems, StoragePaths) {
  const std::u16string music = Folder(storage_, u"Music");
  const std::u16string rock = Folder(music, u"Rock");
  const std::u16string track = File(rock, u"t.mp3", "x");
  const std::u16string top = File(storage_, u"top.mp3", "x");
  EXPECT_EQ(wpd_.GetStoragePath(AllValues(track), u"").Str(), u"Music/Rock");
  EXPECT_EQ(wpd_.GetStoragePath(AllValues(track), music.c_str()).Str(), u"Rock");
  EXPECT_EQ(wpd_.GetStoragePath(AllValues(top), u"").Str(), u"");
  EXPECT_EQ(wpd_.GetStoragePath(AllValues(rock), rock.c_str()).Str(), u"");
  EXPECT_EQ(wpd_.GetFolderName(u"DEVICE").Str(), u"Test Phone");
  EXPECT_EQ(wpd_.GetFolderName(card_.c_str()).Str(), u"Card");
  EXPECT_EQ(wpd_.GetFolderName(rock.c_str()).Str(), u"Rock");
  EXPECT_EQ(wpd_.GetFolderName(track.c_str()).Str(), u"");
  EXPECT_EQ(wpd_.GetFolderName(u"no-such-object").Str(), u"");

  CComPtr<IZItem> item = NewItem();
  wpd_.SetStoragePath(AllValues(track), item);
  EXPECT_EQ(CZItemAccess::GetString(item, u"StoragePath", CStringW(kNsTransferItem)).Str(), u"Music/Rock");
}

TEST_F(WPDBaseItems, StoragePathsThatCannotBeWorkedOut) {
  const std::u16string music = Folder(storage_, u"Music");
  // A and B are each other's parent; C is its own.
  Craft(u"A", Folderish(u"A", u"A", u"B"));
  Craft(u"B", Folderish(u"B", u"B", u"A"));
  Craft(u"C", Folderish(u"C", u"C", u"C"));
  Craft(u"U", Folderish(u"U", u"", music.c_str()));
  UseCrafted();
  auto object = [&](const char16_t* parent, bool withId = true) {
    CComPtr<IPortableDeviceValues> v = NewValues();
    if (withId) v->SetStringValue(WPD_OBJECT_ID, u"obj");
    v->SetStringValue(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, storage_.c_str());
    v->SetStringValue(WPD_OBJECT_PARENT_ID, parent);
    return v;
  };
  struct Case {
    const char* what;
    CComPtr<IPortableDeviceValues> values;
    LONG code;
  } cases[] = {
      {"a parent cycle", object(u"A"), 1006},
      {"its own parent", object(u"C"), 1006},
      {"a parent that is nowhere", object(u"no-such-object"), 1006},
      {"a folder without a name", object(u"U"), 1006},
      {"its own parent, directly", object(u"obj"), 1006},
      {"no object id", object(u"A", false), 1010},
      {"an empty parent", object(u""), 1010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStoragePath(c.values, u""); }), c.code) << c.what;
    CComPtr<IZItem> item = NewItem();
    wpd_.SetStoragePath(c.values, item);  // logs and sets nothing
    EXPECT_FALSE(Has(item, u"StoragePath", kNsTransferItem)) << c.what;
  }
  wpd_.SetStoragePath(nullptr, NewItem());
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStoragePath(nullptr, u""); }), E_POINTER);
  wpd_.Clear();
}

// ---- references ----

TEST_F(WPDBaseItems, PlaylistReferencesOnTheItem) {
  std::vector<CStringW> tracks;
  for (const char16_t* name : {u"1.mp3", u"2.mp3", u"3.mp3"}) tracks.emplace_back(File(storage_, name, "x").c_str());
  const CStringW playlist = wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"Mix", u"Mix.pla", WPD_CONTENT_TYPE_PLAYLIST,
                                                          WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  ASSERT_TRUE(wpd_.SetReferences(playlist, tracks));
  CComPtr<IZItem> item = NewItem();
  wpd_.SetReferencePropertiesToItem(AllValues(playlist.Str()), item);
  EXPECT_EQ(Value(item, u"List", kNsTransferMtp).vt, VT_BOOL);
  const CComVariant count = Value(item, u"Count", kNsTransferMtp);
  EXPECT_EQ(count.vt, VT_UINT);
  EXPECT_EQ(count.uintVal, 3u);
  CComPtr<IZEnum> references = CZItemAccess::GetList(item, u"References", CStringW(kNsTransferMtp));
  ASSERT_TRUE(references);
  ASSERT_EQ(CZItemAccess::GetCount(references), 3);
  for (int k = 1; k <= 3; ++k) {
    const std::u16string puoid = Puoid(tracks[k - 1].Str());
    const std::u16string name = u"ReferencePUOID (" + kp::Utf8ToUtf16Lossy(std::to_string(k)) + u")";
    EXPECT_EQ(CZItemAccess::GetString(item, name.c_str(), CStringW(kNsTransferMtp)).Str(), puoid);
    CComPtr<IZItem> reference = CZItemAccess::AsItem(CZItemAccess::GetElement(references, k - 1));
    EXPECT_EQ(CZItemAccess::GetString(reference, u"PUOID", CStringW(kNsTransferMtp)).Str(), puoid);
  }

  CComPtr<IZItem> empty = NewItem();
  wpd_.SetReferencePropertiesToItem(AllValues(tracks[0].Str()), empty);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(empty)), 0);
}

// ---- object types and single values ----

TEST_F(WPDBaseItems, ObjectTypes) {
  auto values = [](const GUID* format, const GUID* type, const char16_t* filename) {
    CComPtr<IPortableDeviceValues> v = NewValues();
    if (format) v->SetGuidValue(WPD_OBJECT_FORMAT, *format);
    if (type) v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, *type);
    if (filename) v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, filename);
    return v;
  };
  const auto text = &CZMTPTransferUtils::FormatCodeToString;
  struct Case {
    const char* what;
    CComPtr<IPortableDeviceValues> v;
    CStringW type;
  } cases[] = {
      {"MP4 video named .M4A", values(&WPD_OBJECT_FORMAT_MP4, &WPD_CONTENT_TYPE_VIDEO, u"song.M4A"),
       text(WPD_OBJECT_FORMAT_MP4, WPD_CONTENT_TYPE_AUDIO)},
      {"MP4 video", values(&WPD_OBJECT_FORMAT_MP4, &WPD_CONTENT_TYPE_VIDEO, u"clip.mp4"),
       text(WPD_OBJECT_FORMAT_MP4, WPD_CONTENT_TYPE_VIDEO)},
      {"unspecified format, by extension", values(&WPD_OBJECT_FORMAT_UNSPECIFIED, nullptr, u"a.mp3"),
       text(WPD_OBJECT_FORMAT_MP3, GUID_NULL)},
      {"unspecified content type", values(&WPD_OBJECT_FORMAT_MP3, &WPD_CONTENT_TYPE_UNSPECIFIED, nullptr),
       text(WPD_OBJECT_FORMAT_MP3, GUID_NULL)},
      {"no format", values(nullptr, &WPD_CONTENT_TYPE_AUDIO, u"a.mp3"), CStringW()},
  };
  for (const Case& c : cases) EXPECT_EQ(CZMTPTransferWPDBase::GetObjectType(c.v), c.type) << c.what;
  EXPECT_FALSE(cases[0].type.IsEmpty());
  EXPECT_EQ(ErrorCodeOf([] { CZMTPTransferWPDBase::GetObjectType(nullptr); }), E_POINTER);
}

TEST_F(WPDBaseItems, SingleValuesOfExactlyTheirType) {
  CComPtr<IPortableDeviceValues> v = NewValues();
  v->SetUnsignedIntegerValue(Key(1), 7);
  v->SetSignedIntegerValue(Key(2), 7);
  v->SetStringValue(Key(3), u"text");
  SetDate(v, Key(4), 1.25);
  v->SetGuidValue(Key(5), WPD_CONTENT_TYPE_FOLDER);
  v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
  v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"a.b.mp3");
  EXPECT_EQ(ReadUI4Value(v, Key(1)), 7u);
  EXPECT_EQ(ReadUI4Value(v, Key(2)), 0u);  // VT_I4 is not VT_UI4
  EXPECT_EQ(ReadStringValue(v, Key(3)).Str(), u"text");
  EXPECT_EQ(ReadStringValue(v, Key(1)).Str(), u"");
  EXPECT_EQ(ReadDateValue(v, Key(4)), 1.25);
  EXPECT_EQ(ReadDateValue(v, Key(1)), 0.0);
  EXPECT_EQ(ReadGuidValue(v, Key(5)), WPD_CONTENT_TYPE_FOLDER);
  EXPECT_EQ(ReadGuidValue(v, Key(9)), GUID_NULL);
  EXPECT_TRUE(CZMTPTransferWPDBase::IsFolder(v));
  EXPECT_FALSE(CZMTPTransferWPDBase::IsFolder(NewValues()));
  EXPECT_EQ(CZMTPTransferWPDBase::GetOriginalFilename(v).Str(), u"a.b.mp3");
  EXPECT_EQ(CZMTPTransferWPDBase::GetOriginalFilename(NewValues()).Str(), u"");
  EXPECT_EQ(ErrorCodeOf([] { CZMTPTransferWPDBase::GetOriginalFilename(nullptr); }), 1010);
  EXPECT_EQ(ErrorCodeOf([] { ReadUI4Value(nullptr, WPD_OBJECT_ID); }), E_POINTER);
  EXPECT_EQ(StripExtension(u"a.b.mp3").Str(), u"a.b");
  EXPECT_EQ(StripExtension(u"none").Str(), u"none");
}

}  // namespace
}  // namespace ztest
