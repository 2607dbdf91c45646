// Storages, and objects and folders found by PUOID, file name, folder name and path.
#include "devicefixture.h"
#include "scripteddevice.h"

#include "zmtptransfer/zmtptransfererrors.h"

#include <functional>
#include <set>
#include <platform/com/testing/taskmemtesting.h>

namespace ztest {
namespace {

using kp::wpdsim::ForcedResult;

class WPDBaseLookup : public PhoneTest {
 protected:
  // A property-only object with its own name and original file name.
  std::u16string Named(const std::u16string& parent, const std::u16string& name, const std::u16string& filename,
                       const GUID& type = WPD_CONTENT_TYPE_PLAYLIST) {
    CComPtr<IPortableDeviceValues> v = NewProps(parent, name, type);
    v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, filename.c_str());
    return Create(v);
  }
  // A second phone, opened and held by a second wrapper.
  void SecondPhone(std::vector<std::u16string> storageNames) {
    kp::wpdsim::PhoneSpec spec = Spec("p2");
    spec.storages.clear();
    for (const auto& name : storageNames) {
      spec.storages.emplace_back();
      spec.storages.back().description = name;
    }
    ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
    device2_ = Open("p2");
    ASSERT_TRUE(device2_);
    wpd2_.Init(device2_);
  }
  void TearDown() override {
    wpd2_.Clear();
    device2_.Release();
    PhoneTest::TearDown();
  }
  // wpd holds the real phone, but every folder has the given children, and the objects of
  // the map answer with their value sets.
  void Scripted(TestWPDBase& wpd, const std::map<std::u16string, CComPtr<IPortableDeviceValues>>& objects,
                std::deque<NextAnswer> children) {
    auto* props = new ScriptedProperties(props_);
    props->objects = objects;
    CComPtr<IPortableDeviceProperties> p;
    p.Attach(props);
    CComPtr<IPortableDeviceContent> content;
    content.Attach(new ScriptedContent(content_, {std::move(children), {}, p, nullptr}, &nextCalls_));
    CComPtr<IPortableDevice> device;
    device.Attach(new ScriptedDevice(device_, content, nullptr));
    wpd.Init(device);
  }
  TestWPDBase wpd2_;
  CComPtr<IPortableDevice> device2_;
  int nextCalls_ = 0;
};

TEST_F(WPDBaseLookup, StoragesInWPDOrderAndByName) {
  const std::vector<CStringW> ids = wpd_.GetStorageObjectIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].Str(), storage_);
  EXPECT_EQ(ids[1].Str(), card_);
  EXPECT_EQ(wpd_.GetStorageObjectId(u"cARD").Str(), card_);
  EXPECT_EQ(wpd_.GetStorageObjectId(u"Internal").Str(), storage_);
  EXPECT_EQ(wpd_.GetStorageObjectId(u"").Str(), u"");
  EXPECT_EQ(wpd_.GetStorageObjectId(u"Nowhere").Str(), u"");
  EXPECT_TRUE(wpd_.IsStorageObject(card_.c_str()));
  EXPECT_FALSE(wpd_.IsStorageObject(Folder(storage_, u"F").c_str()));
  EXPECT_FALSE(wpd_.IsStorageObject(u""));
}

TEST_F(WPDBaseLookup, StorageNamesThatDifferInCaseGiveTheFirst) {
  SecondPhone({u"Card", u"CARD"});
  const std::vector<CStringW> ids = wpd2_.GetStorageObjectIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(wpd2_.GetStorageObjectId(u"CARD"), ids[0]);
  EXPECT_EQ(wpd2_.GetStorageObjectId(u"card"), ids[0]);
}

TEST_F(WPDBaseLookup, APhoneWithoutStorages) {
  CComPtr<IPortableDeviceCapabilities> caps;
  caps.Attach(new NoStorages(device_));
  CComPtr<IPortableDevice> device;
  device.Attach(new ScriptedDevice(device_, nullptr, caps));
  TestWPDBase wpd;
  wpd.Init(device);
  for (const CStringW& name : {CStringW(u""), CStringW(u"Card")}) {
    try {
      wpd.GetStorageObjectId(name);
      FAIL() << "no error";
    } catch (const CKException& e) {
      EXPECT_TRUE(e.HasErrorCode(59003));
      EXPECT_NE(e.GetXML().Find(u"<HRESULT>0</HRESULT>"), -1);
    }
  }
  EXPECT_EQ(ErrorCodeOf([&] { wpd.GetStorageObjectIds(); }), 59003);
}

TEST_F(WPDBaseLookup, StorageListFailuresAreErrors) {
  for (const char* method : {"Capabilities", "GetFunctionalObjects"}) {
    F().Force({method, {}, {}, E_ACCESSDENIED, true});
    EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStorageObjectIds(); }), E_ACCESSDENIED) << method;
  }
  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetStorageObjectIds(); }), 59002);
}

TEST_F(WPDBaseLookup, PUOIDsThroughTheCacheAndThroughWPD) {
  const std::u16string file = File(storage_, u"a.mp3", "abc");
  const std::u16string puoid = Puoid(file);
  CComPtr<IPortableDeviceContent> content = wpd_.GetDeviceContentPtr();
  wpd_.m_mapPUOIDToObjectId[PnpId("p1").c_str()][u"{CACHED}"] = u"cached-id";
  const uint64_t before = Calls("GetObjectIDsFromPersistentUniqueIDs");
  EXPECT_EQ(wpd_.GetObjectId(content, u"").Str(), u"");
  EXPECT_EQ(wpd_.GetObjectId(content, u"{CACHED}").Str(), u"cached-id");
  EXPECT_EQ(Calls("GetObjectIDsFromPersistentUniqueIDs"), before);

  EXPECT_EQ(wpd_.GetObjectId(content, puoid.c_str()).Str(), file);
  EXPECT_EQ(wpd_.GetObjectId(content, u"{00000000-0000-0000-0000-000000000001}").Str(), u"");
  EXPECT_EQ(wpd_.m_mapPUOIDToObjectId.begin()->second.size(), 1u);  // what WPD found is not cached
  EXPECT_EQ(wpd_.GetObjectId(u"", puoid.c_str()).Str(), file);
  EXPECT_EQ(wpd_.GetObjectId(u"{00000000-0000-0000-0000-000000000001}", puoid.c_str()).Str(), file);
  F().Force({"GetObjectIDsFromPersistentUniqueIDs", {}, {}, E_FAIL, true});
  EXPECT_EQ(wpd_.GetObjectId(puoid.c_str(), u"").Str(), u"");
  EXPECT_EQ(ErrorCodeOf([&] { CZMTPTransferWPDBase::GetObjectId(nullptr, 0); }), E_POINTER);
  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetObjectId(puoid.c_str(), u""); }), 59002);
}

TEST_F(WPDBaseLookup, ChildrenByFileName) {
  const std::u16string a = Folder(storage_, u"A"), b = Folder(storage_, u"B"), c = Folder(storage_, u"C");
  const std::u16string inA = Named(a, u"Other", u"mix.PLA");
  const std::u16string inB = Named(b, u"Mix", u"unrelated.dat");
  const std::u16string inC = Named(c, u"Mix", u"Mix.wpl");
  struct Case {
    std::u16string parent, filename, found;
  } cases[] = {
      {a, u"Mix.pla", inA},  // the original file name, whatever its case
      {b, u"Mix.pla", inB},  // a playlist's name without ".pla"
      {b, u"MIX.PLA", inB},
      {b, u"Mix.wpl", u""},  // other extensions match only the original file name
      {c, u"mix.WPL", inC},
      {a, u"", u""},
  };
  for (const Case& k : cases)
    EXPECT_EQ(wpd_.GetObjectIdByFile(k.parent.c_str(), k.filename.c_str()).Str(), k.found)
        << kp::Utf16ToUtf8Lossy(k.filename);
}

TEST_F(WPDBaseLookup, FoldersByName) {
  const std::u16string music = Folder(storage_, u"Music");
  Named(storage_, u"Playlists", u"Playlists");  // not a folder
  EXPECT_EQ(wpd_.GetFolderId(storage_.c_str(), u"MUSIC").Str(), music);
  EXPECT_EQ(wpd_.GetFolderId(storage_.c_str(), u"Playlists").Str(), u"");
  EXPECT_EQ(wpd_.GetFolderId(storage_.c_str(), u"").Str(), u"");
}

// A folder's name is its WPD_OBJECT_NAME when that can be read, else its original file name.
TEST_F(WPDBaseLookup, FolderNamesFallBackOnlyWhenTheNameCannotBeRead) {
  auto folder = [](const char16_t* name, const char16_t* filename) {
    CComPtr<IPortableDeviceValues> v = NewValues();
    v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    if (name) v->SetStringValue(WPD_OBJECT_NAME, name);
    v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, filename);
    return v;
  };
  TestWPDBase wpd;
  Scripted(wpd, {{u"unnamed", folder(nullptr, u"Music")}, {u"empty", folder(u"", u"Music")}},
           {{S_FALSE, 2, {u"empty", u"unnamed"}}});
  EXPECT_EQ(wpd.GetFolderId(storage_.c_str(), u"music").Str(), u"unnamed");
  EXPECT_EQ(wpd.GetFolderId(storage_.c_str(), u"").Str(), u"");
  CZFolderMap map;
  wpd.GetFolderIds(storage_.c_str(), map, 0);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.Str(), storage_ + u"/unnamed");
  EXPECT_EQ(wpd.GetFolderName(u"unnamed").Str(), u"Music");
  EXPECT_EQ(wpd.GetFolderName(u"empty").Str(), u"");
}

TEST_F(WPDBaseLookup, FoldersByPath) {
  const std::u16string music = Folder(storage_, u"Music");
  const std::u16string rock = Folder(music, u"Rock");
  struct Case {
    const char16_t* path;
    bool create;
    std::u16string found;
  } cases[] = {
      {u"", false, storage_},        {u"///", true, storage_},          {u"Music", false, music},
      {u"/Music//Rock/", false, rock}, {u"music/ROCK", true, rock}, {u"Music/New", false, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wpd_.GetFolderIdByPath(storage_.c_str(), c.path, c.create).Str(), c.found) << kp::Utf16ToUtf8Lossy(c.path);

  const CStringW made = wpd_.GetFolderIdByPath(storage_.c_str(), u"Music/New/Deeper", true);
  ASSERT_FALSE(made.IsEmpty());
  const std::u16string madeNew = Str(made.Str(), WPD_OBJECT_PARENT_ID);
  EXPECT_EQ(Str(madeNew, WPD_OBJECT_NAME), u"New");
  EXPECT_EQ(Str(madeNew, WPD_OBJECT_PARENT_ID), music);
  EXPECT_EQ(wpd_.GetFolderIdByPath(storage_.c_str(), u"Music/New/Deeper", false), made);

  // A creation the phone refuses is no error: the path just is not there.
  F().SetStorageReadOnly(storage_, true);
  EXPECT_EQ(wpd_.GetFolderIdByPath(storage_.c_str(), u"Music/Refused", true).Str(), u"");
}

TEST_F(WPDBaseLookup, PathFailuresCarryWhatWasAsked) {
  wpd_.Clear();
  EXPECT_EQ(wpd_.GetFolderIdByPath(u"s1", u"/", false).Str(), u"s1");
  try {
    wpd_.GetFolderIdByPath(u"s1", u"Music", true);
    FAIL() << "no error";
  } catch (const CKException& e) {
    EXPECT_TRUE(e.HasErrorCode(59002));
    const CStringW xml = e.GetXML();
    EXPECT_NE(xml.Find(u"<StorageId>s1</StorageId>"), -1);
    EXPECT_NE(xml.Find(u"<Path>Music</Path>"), -1);
    EXPECT_NE(xml.Find(u"<Create>true</Create>"), -1);
  }
}

TEST_F(WPDBaseLookup, FolderListing) {
  F().SetDuplicateNamesAllowed(storage_, true);
  const std::u16string dup1 = Folder(storage_, u"Dup");
  const std::u16string dup2 = Folder(storage_, u"Dup");
  const std::u16string sub = Folder(dup1, u"Sub");
  File(storage_, u"Dup.mp3", "x");
  CZFolderMap top;
  wpd_.GetFolderIds(storage_.c_str(), top, 0);
  ASSERT_EQ(top.size(), 2u);
  auto [first, last] = top.equal_range(u"Dup");
  std::set<std::u16string> paths;
  for (auto it = first; it != last; ++it) paths.insert(it->second.Str());
  EXPECT_EQ(paths, (std::set<std::u16string>{storage_ + u"/" + dup1, storage_ + u"/" + dup2}));

  CZFolderMap deep;
  wpd_.GetFolderIds(storage_.c_str(), deep, 1);
  ASSERT_EQ(deep.count(u"Sub"), 1u);
  EXPECT_EQ(deep.find(u"Sub")->second.Str(), storage_ + u"/" + dup1 + u"/" + sub);
  // An id path walks from its last component.
  CZFolderMap below;
  wpd_.GetFolderIds((storage_ + u"/" + dup1).c_str(), below, 0);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below.begin()->second.Str(), storage_ + u"/" + dup1 + u"/" + sub);
}

TEST_F(WPDBaseLookup, ChildWalksReleaseEveryIdAndStopAtTheMatch) {
  const std::u16string folder = Folder(storage_, u"Many");
  std::vector<std::u16string> files;
  for (int i = 0; i < 25; ++i) files.push_back(File(folder, u"f" + kp::Utf8ToUtf16Lossy(std::to_string(i)), "x"));
  struct Case {
    std::u16string puoid, found;
    uint64_t batches;
  } cases[] = {
      {Puoid(files[2]), files[2], 1},
      {Puoid(files[22]), files[22], 3},
      {u"{00000000-0000-0000-0000-000000000001}", u"", 3},
  };
  for (const Case& c : cases) {
    wpd_.ResetCache();
    const uint64_t memory = kp::testing::TaskMemOutstanding();
    const uint64_t before = Calls("Next");
    EXPECT_EQ(wpd_.GetObjectIdByPUOID(folder.c_str(), c.puoid.c_str()).Str(), c.found);
    EXPECT_EQ(Calls("Next") - before, c.batches);
    wpd_.ResetCache();  // the cached values hold task memory of their own
    EXPECT_EQ(kp::testing::TaskMemOutstanding(), memory);
  }
  EXPECT_EQ(wpd_.GetObjectIdByPUOID(folder.c_str(), u"").Str(), u"");
}

// An empty file name or PUOID names no object, not the first child that lacks one (which a
// send with overwrite would then delete).
TEST_F(WPDBaseLookup, AnEmptyNameOrPUOIDMatchesNoChildWithoutOne) {
  CComPtr<IPortableDeviceValues> bare = NewValues();
  bare->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_AUDIO);
  TestWPDBase wpd;
  Scripted(wpd, {{u"bare", bare}}, {{S_FALSE, 1, {u"bare"}}});
  EXPECT_EQ(wpd.GetObjectIdByFile(storage_.c_str(), u"").Str(), u"");
  EXPECT_EQ(wpd.GetObjectIdByPUOID(storage_.c_str(), u"").Str(), u"");
  EXPECT_EQ(wpd.GetObjectIdByPUOID(storage_.c_str(), u"", u"").Str(), u"");
  wpd.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd.GetObjectIdByFile(storage_.c_str(), u""); }), 59002);
  EXPECT_EQ(ErrorCodeOf([&] { wpd.GetObjectIdByPUOID(storage_.c_str(), u""); }), 59002);
}

TEST_F(WPDBaseLookup, ObjectsInAFolderPath) {
  const std::u16string music = Folder(storage_, u"Music");
  const std::u16string rock = Folder(music, u"Rock");
  const std::u16string track = File(rock, u"t.mp3", "x");
  const std::u16string top = File(storage_, u"top.mp3", "x");
  EXPECT_EQ(wpd_.GetObjectIdByPUOID(storage_.c_str(), u"music/rock", Puoid(track).c_str()).Str(), track);
  EXPECT_EQ(wpd_.GetObjectIdByPUOID(storage_.c_str(), u"", Puoid(top).c_str()).Str(), top);
  EXPECT_EQ(wpd_.GetObjectIdByPUOID(storage_.c_str(), u"Music", Puoid(track).c_str()).Str(), u"");
  EXPECT_EQ(wpd_.GetObjectIdByPUOID(storage_.c_str(), u"Music/Pop", Puoid(track).c_str()).Str(), u"");
}

// Lookups find nothing, rather than fail, when WPD cannot list the children.
TEST_F(WPDBaseLookup, FailedWalksFindNothing) {
  const std::u16string music = Folder(storage_, u"Music");
  for (int i = 0; i < 70; ++i) Folder(music, u"F" + kp::Utf8ToUtf16Lossy(std::to_string(i)));
  struct Case {
    const char* what;
    std::function<void()> arm;
  } cases[] = {
      {"EnumObjects fails", [&] { F().Force({"EnumObjects", {}, {}, E_FAIL, true}); }},
      {"Next fails", [&] { F().Force({"Next", {}, {}, E_FAIL, true}); }},
      {"disconnected at the second batch", [&] { F().DisconnectAt("Next", 2, false); }},
  };
  for (const Case& c : cases) {
    wpd_.ResetCache();
    c.arm();
    EXPECT_EQ(wpd_.GetFolderId(music.c_str(), u"F69").Str(), u"") << c.what;
    CZFolderMap map;
    F().Reconnect();
    c.arm();
    wpd_.GetFolderIds(music.c_str(), map, 0);
    EXPECT_LT(map.size(), 70u) << c.what;
    F().Reconnect();
  }
}

TEST_F(WPDBaseLookup, AnEnumeratorThatMisstatesItsCountIsNotTrusted) {
  const std::u16string music = Folder(storage_, u"Music");
  std::vector<std::u16string> full(10);
  for (auto& id : full) id = music;
  int calls = 0;
  struct Case {
    const char* what;
    std::deque<NextAnswer> script;
    std::u16string found;
    int calls;
  } cases[] = {
      // More than the array holds: only the array is read.
      {"too many", {{S_OK, 1000, full}, {S_FALSE, 0, {}}}, music, 1},
      // A full answer with nothing in it would be asked for ever.
      {"nothing but S_OK", {{S_OK, 0, {}}}, u"", 1},
  };
  for (const Case& c : cases) {
    calls = 0;
    CComPtr<IPortableDeviceContent> content;
    content.Attach(new ScriptedContent(content_, {c.script, {}, nullptr, nullptr}, &calls));
    CComPtr<IPortableDevice> device;
    device.Attach(new ScriptedDevice(device_, content, nullptr));
    TestWPDBase wpd;
    wpd.Init(device);
    EXPECT_EQ(wpd.GetFolderId(storage_.c_str(), u"Music").Str(), c.found) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

}  // namespace
}  // namespace ztest
