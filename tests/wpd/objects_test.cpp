#include "phonefixture.h"

namespace kp::wpdsim::test {

using ObjectsTest = PhoneTest;

TEST_F(ObjectsTest, DeviceAndStoragesDescribeThePhone) {
  EXPECT_EQ(Str(u"DEVICE", WPD_DEVICE_PROTOCOL), u"MTP: 1.00");
  EXPECT_EQ(Str(u"DEVICE", WPD_DEVICE_SERIAL_NUMBER), u"SN42");
  auto storages = phone_->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE);
  ASSERT_EQ(storages.size(), 2u);
  std::vector<std::u16string> children;
  ASSERT_EQ(phone_->Children(u"DEVICE", children), S_OK);
  EXPECT_EQ(children, storages);
  EXPECT_EQ(U64(storages[1], WPD_STORAGE_CAPACITY), 1u << 20);
  EXPECT_EQ(Str(storages[1], WPD_STORAGE_DESCRIPTION), u"Card");
  std::vector<PROPERTYKEY> res;
  ASSERT_EQ(phone_->Resources(u"DEVICE", res), S_OK);
  EXPECT_EQ(res, (std::vector<PROPERTYKEY>{WPD_RESOURCE_ICON, WPD_RESOURCE_BRANDING_ART}));
}

TEST_F(ObjectsTest, CreateEnumerateReadSetDelete) {
  std::u16string music = Folder(storage_, u"Music");
  std::u16string a, b;
  ASSERT_EQ(File(music, u"a.mp3", "abcdef", a), S_OK);
  ASSERT_EQ(File(music, u"b.mp3", "xyz", b), S_OK);
  EXPECT_EQ(a.substr(0, 1), u"o");
  std::vector<std::u16string> kids;
  ASSERT_EQ(phone_->Children(music, kids), S_OK);
  EXPECT_EQ(kids, (std::vector<std::u16string>{a, b}));
  EXPECT_EQ(Str(a, WPD_OBJECT_PARENT_ID), music);
  EXPECT_EQ(Str(a, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID), storage_);
  EXPECT_EQ(U64(a, WPD_OBJECT_SIZE), 6u);
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), (1u << 20) - 9);

  // A list of keys: an unknown one comes back as an error entry, in order.
  PropertyList out;
  std::vector<PROPERTYKEY> keys{WPD_OBJECT_NAME, WPD_MEDIA_GENRE, WPD_OBJECT_ID};
  EXPECT_EQ(phone_->GetProperties(a, &keys, out), S_FALSE);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].second.AsString(), u"a.mp3");
  EXPECT_EQ(out[1].second.type(), Vt::Error);
  EXPECT_EQ(out[2].second.AsString(), a);

  PropertyList results;
  EXPECT_EQ(phone_->SetProperties(a, {{WPD_MEDIA_GENRE, Value::Str(u"Jazz")},
                                      {WPD_OBJECT_ID, Value::Str(u"x")},
                                      {WPD_OBJECT_SIZE, Value::UI8(1)},
                                      {WPD_OBJECT_NAME, Value::UI4(3)}},
                                  results),
            S_FALSE);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].second.AsError(), S_OK);
  EXPECT_EQ(results[1].second.AsError(), E_ACCESSDENIED);
  EXPECT_EQ(results[2].second.AsError(), E_ACCESSDENIED);
  EXPECT_EQ(results[3].second.AsError(), E_INVALIDARG);
  EXPECT_EQ(Str(a, WPD_MEDIA_GENRE), u"Jazz");
  EXPECT_EQ(Str(a, WPD_OBJECT_ID), a);

  EXPECT_EQ(phone_->Delete(a, true), S_OK);
  EXPECT_FALSE(phone_->Exists(a));
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), (1u << 20) - 3);
  EXPECT_EQ(phone_->Delete(a, false), E_ELEMENT_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(PhoneDir() + "/data/" + std::string(a.begin(), a.end())));
}

TEST_F(ObjectsTest, CreationIsRefusedClearly) {
  std::u16string file;
  ASSERT_EQ(File(storage_, u"f.mp3", "1", file), S_OK);
  struct Case {
    const char* what;
    PropertyList props;
    HRESULT expected;
  } cases[] = {
      {"no parent", {{WPD_OBJECT_NAME, Value::Str(u"x")}}, E_INVALIDARG},
      {"no name", {{WPD_OBJECT_PARENT_ID, Value::Str(storage_)}}, E_INVALIDARG},
      {"unknown parent", Props(u"o999", u"x", WPD_CONTENT_TYPE_FOLDER), E_ELEMENT_NOT_FOUND},
      {"parent is a file", Props(file, u"x", WPD_CONTENT_TYPE_FOLDER), E_INVALIDARG},
      {"parent is the device", Props(u"DEVICE", u"x", WPD_CONTENT_TYPE_FOLDER), E_INVALIDARG},
  };
  size_t before = phone_->ObjectCount();
  for (const auto& c : cases) {
    std::u16string id;
    EXPECT_EQ(phone_->CreateObject(c.props, id), c.expected) << c.what;
    EXPECT_TRUE(id.empty()) << c.what;
  }
  EXPECT_EQ(phone_->ObjectCount(), before);
}

TEST_F(ObjectsTest, PhoneSetsIdentityAndIgnoresReadOnlyKeysUnlessStrict) {
  PropertyList p = Props(storage_, u"F", WPD_CONTENT_TYPE_FOLDER);
  p.emplace_back(WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(u"{00000000-0000-0000-0000-000000000000}"));
  p.emplace_back(WPD_MEDIA_GENRE, Value::UI4(1));
  std::u16string id;
  ASSERT_EQ(phone_->CreateObject(p, id), S_OK);
  std::u16string puoid = Str(id, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  EXPECT_NE(puoid, u"{00000000-0000-0000-0000-000000000000}");
  ASSERT_EQ(puoid.size(), 38u);
  for (char16_t c : puoid) EXPECT_FALSE(c >= u'a' && c <= u'f');

  phone_->Faults().SetStrictCreateKeys(true);
  std::u16string id2;
  EXPECT_EQ(phone_->CreateObject(p, id2), E_ACCESSDENIED);
  p.erase(p.begin() + 3);
  EXPECT_EQ(phone_->CreateObject(p, id2), E_INVALIDARG);  // the mistyped genre
}

TEST_F(ObjectsTest, PuoidLookupAndUniqueness) {
  std::u16string a = Folder(storage_, u"A"), b = Folder(storage_, u"B");
  std::u16string pa = Str(a, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  EXPECT_NE(pa, Str(b, WPD_OBJECT_PERSISTENT_UNIQUE_ID));
  std::u16string found;
  EXPECT_EQ(phone_->FindByPuoid(pa, found), S_OK);
  EXPECT_EQ(found, a);
  std::u16string lower = pa;
  for (auto& c : lower) c = kp::AsciiToLower(c);
  EXPECT_EQ(phone_->FindByPuoid(lower, found), S_OK);
  ASSERT_EQ(phone_->Delete(a, false), S_OK);
  EXPECT_EQ(phone_->FindByPuoid(pa, found), S_FALSE);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(phone_->FindByPuoid(u"not a guid", found), S_FALSE);
  // Neither the id nor the PUOID of a deleted object comes back.
  std::u16string c = Folder(storage_, u"C");
  EXPECT_NE(c, a);
  EXPECT_NE(Str(c, WPD_OBJECT_PERSISTENT_UNIQUE_ID), pa);
}

TEST_F(ObjectsTest, DeleteRecursesUnlessTold) {
  std::u16string top = Folder(storage_, u"Top"), mid = Folder(top, u"Mid"), f;
  ASSERT_EQ(File(mid, u"f.mp3", "12345", f), S_OK);
  EXPECT_EQ(phone_->Delete(top, true), HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(phone_->Exists(f));
  EXPECT_EQ(phone_->Delete(storage_, false), E_ACCESSDENIED);
  EXPECT_EQ(phone_->Delete(u"DEVICE", false), E_ACCESSDENIED);
  EXPECT_EQ(phone_->Delete(top, false), S_OK);
  for (const auto& id : {top, mid, f}) EXPECT_FALSE(phone_->Exists(id));
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), 1u << 20);
  Reopen();
  EXPECT_FALSE(phone_->Exists(mid));
}

TEST_F(ObjectsTest, ReferencesAndResources) {
  std::u16string a, b;
  ASSERT_EQ(File(storage_, u"a.mp3", "aaaa", a), S_OK);
  ASSERT_EQ(File(storage_, u"b.mp3", "bb", b), S_OK);
  std::u16string list;
  ASSERT_EQ(phone_->CreateObject(Props(storage_, u"L.pla", WPD_CONTENT_TYPE_PLAYLIST), list), S_OK);
  EXPECT_EQ(phone_->SetReferences(list, {b, a}), S_OK);
  EXPECT_EQ(phone_->SetReferences(list, {u"o999"}), E_ELEMENT_NOT_FOUND);
  std::vector<std::u16string> refs;
  ASSERT_EQ(phone_->GetReferences(list, refs), S_OK);
  EXPECT_EQ(refs, (std::vector<std::u16string>{b, a}));

  std::vector<PROPERTYKEY> res;
  ASSERT_EQ(phone_->Resources(a, res), S_OK);
  EXPECT_EQ(res, std::vector<PROPERTYKEY>{WPD_RESOURCE_DEFAULT});
  ASSERT_EQ(phone_->SetResource(a, WPD_RESOURCE_ALBUM_ART, {1, 2, 3}), S_OK);
  uint64_t size = 0;
  EXPECT_EQ(phone_->ResourceSize(a, WPD_RESOURCE_ALBUM_ART, size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(phone_->ResourceSize(list, WPD_RESOURCE_DEFAULT, size), E_ELEMENT_NOT_FOUND);
  char buf[8] = {};
  size_t got = 0;
  EXPECT_EQ(phone_->ReadResource(a, WPD_RESOURCE_DEFAULT, 1, buf, sizeof buf, got), S_OK);
  EXPECT_EQ(std::string(buf, got), "aaa");
  EXPECT_EQ(phone_->ReadResource(a, WPD_RESOURCE_DEFAULT, 4, buf, sizeof buf, got), S_OK);
  EXPECT_EQ(got, 0u);
  Reopen();
  EXPECT_EQ(phone_->ResourceSize(a, WPD_RESOURCE_ALBUM_ART, size), S_OK);
  ASSERT_EQ(phone_->GetReferences(list, refs), S_OK);
  EXPECT_EQ(refs.size(), 2u);
}

}  // namespace kp::wpdsim::test

namespace kp::wpdsim::test {

TEST_F(ObjectsTest, RawObjectsHoldWhatTheChecksRefuse) {
  std::u16string file, a, b, orphan, id;
  ASSERT_EQ(File(storage_, u"f.mp3", "1", file), S_OK);
  // A parent cycle (the first waits for its parent), a child of a file, an object whose
  // parent never comes, and a name of the wrong type.
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"A")}, {WPD_OBJECT_PARENT_ID, Value::Str(u"B")}}, a), S_OK);
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"B")}, {WPD_OBJECT_PARENT_ID, Value::Str(u"A")}}, b), S_OK);
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_PARENT_ID, Value::Str(file)}, {WPD_OBJECT_NAME, Value::UI4(5)}}, id), S_OK);
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_PARENT_ID, Value::Str(u"nowhere")}}, orphan), S_OK);
  EXPECT_EQ(a, u"A");
  EXPECT_EQ(id.substr(0, 1), u"o");  // the phone's own id when none is given
  for (int pass = 0; pass < 2; ++pass) {  // and again from the store
    std::vector<std::u16string> kids;
    ASSERT_EQ(phone_->Children(u"A", kids), S_OK);
    EXPECT_EQ(kids, std::vector<std::u16string>{u"B"});
    ASSERT_EQ(phone_->Children(u"B", kids), S_OK);
    EXPECT_EQ(kids, std::vector<std::u16string>{u"A"});
    ASSERT_EQ(phone_->Children(file, kids), S_OK);
    EXPECT_EQ(kids, std::vector<std::u16string>{id});
    PropertyList out;
    const std::vector<PROPERTYKEY> keys{WPD_OBJECT_NAME};
    ASSERT_EQ(phone_->GetProperties(id, &keys, out), S_OK);
    EXPECT_EQ(out[0].second.type(), Vt::UI4);
    EXPECT_FALSE(Str(a, WPD_OBJECT_PERSISTENT_UNIQUE_ID).empty());
    Reopen();
  }
  const std::u16string puoid = Str(a, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  EXPECT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"A")}}, id), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(phone_->CreateRawObject({{WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(puoid)}}, id),
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(phone_->CreateRawObject({{WPD_OBJECT_PERSISTENT_UNIQUE_ID, Value::Str(u"no guid")}}, id), E_INVALIDARG);
  EXPECT_EQ(phone_->Delete(u"A", false), S_OK);  // the cycle goes whole, once each
  EXPECT_FALSE(phone_->Exists(u"B"));
  EXPECT_TRUE(phone_->Exists(orphan));
}

TEST_F(StateRootTest, PhoneSpecChoosesProtocolStoragesAndFormats) {
  PhoneSpec spec;
  spec.name = "odd";
  spec.protocol = u"MSC: 2.0";
  spec.storages.clear();
  spec.formats = {{WPD_CONTENT_TYPE_AUDIO, {WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_MP3}},
                  {WPD_CONTENT_TYPE_IMAGE, {}},
                  {WPD_CONTENT_TYPE_VIDEO, {WPD_OBJECT_FORMAT_MP3, WPD_OBJECT_FORMAT_MP4}}};
  ASSERT_EQ(CreatePhone(spec), S_OK);
  std::unique_ptr<Phone> p;
  ASSERT_EQ(Phone::Open("odd", p), S_OK);
  PropertyList out;
  const std::vector<PROPERTYKEY> keys{WPD_DEVICE_PROTOCOL};
  ASSERT_EQ(p->GetProperties(WPD_DEVICE_OBJECT_ID, &keys, out), S_OK);
  EXPECT_EQ(out[0].second.AsString(), u"MSC: 2.0");
  EXPECT_TRUE(p->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).empty());
  EXPECT_EQ(p->Fill(), E_UNEXPECTED);
  EXPECT_EQ(p->SupportedFormats(WPD_CONTENT_TYPE_AUDIO), (std::vector<GUID>{WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_MP3}));
  EXPECT_TRUE(p->SupportedFormats(WPD_CONTENT_TYPE_IMAGE).empty());
  EXPECT_TRUE(p->SupportedFormats(WPD_CONTENT_TYPE_DOCUMENT).empty());  // not listed
  EXPECT_EQ(p->SupportedFormats(),
            (std::vector<GUID>{WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_MP3, WPD_OBJECT_FORMAT_MP4}));
  EXPECT_EQ(p->SupportedContentTypes(),
            (std::vector<GUID>{WPD_CONTENT_TYPE_AUDIO, WPD_CONTENT_TYPE_IMAGE, WPD_CONTENT_TYPE_VIDEO}));
}

}  // namespace kp::wpdsim::test
