#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "phonefixture.h"

namespace kp::wpdsim::test {

using FaultsTest = PhoneTest;

TEST_F(FaultsTest, ForcedResultsByMethodObjectAndKey) {
  Faults& f = phone_->Faults();
  f.Force({"GetValues", u"", std::nullopt, E_FAIL, true});
  f.Force({"", u"o5", std::nullopt, E_ACCESSDENIED, false});
  f.Force({"GetValues", u"", WPD_MEDIA_GENRE, E_OUTOFMEMORY, false});
  const PROPERTYKEY name[] = {WPD_OBJECT_NAME}, genre[] = {WPD_OBJECT_NAME, WPD_MEDIA_GENRE};
  struct Case {
    const char* method;
    std::u16string id;
    std::span<const PROPERTYKEY> keys;
    HRESULT expected;
  } cases[] = {
      {"GetValues", u"o1", name, E_FAIL},  // once
      {"GetValues", u"o1", name, S_OK},
      {"Delete", u"o5", {}, E_ACCESSDENIED},  // always
      {"Delete", u"o5", {}, E_ACCESSDENIED},
      {"Delete", u"o6", {}, S_OK},
      {"GetValues", u"o1", genre, E_OUTOFMEMORY},
      {"SetValues", u"o1", genre, S_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_->Enter(c.method, c.id, c.keys), c.expected) << c.method;
  EXPECT_EQ(f.CallCount("GetValues"), 3u);
  EXPECT_EQ(f.CallCount("Delete"), 3u);
}

TEST_F(FaultsTest, TraceKeepsMethodsObjectsAndKeysInOrder) {
  Faults& f = phone_->Faults();
  f.EnableTrace(true);
  const PROPERTYKEY keys[] = {WPD_OBJECT_SIZE, WPD_OBJECT_NAME};
  phone_->Enter("Open");
  phone_->Enter("GetValues", u"o2", keys);
  auto t = f.Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].method, "Open");
  EXPECT_EQ(t[1].objectId, u"o2");
  EXPECT_EQ(t[1].keys, (std::vector<PROPERTYKEY>{WPD_OBJECT_SIZE, WPD_OBJECT_NAME}));
  f.NoteAllocation();
  f.NoteAllocation();
  f.NoteFree();
  EXPECT_EQ(f.OutstandingAllocations(), 1);
}

TEST_F(FaultsTest, DisconnectAtTheKthCall) {
  Faults& f = phone_->Faults();
  f.DisconnectAt("Write", 3, true);
  EXPECT_EQ(phone_->Enter("Write"), S_OK);
  EXPECT_EQ(phone_->Enter("Read"), S_OK);
  EXPECT_EQ(phone_->Enter("Write"), S_OK);
  EXPECT_EQ(phone_->Enter("Write"), kDisconnectedResult);
  EXPECT_EQ(phone_->Enter("Read"), kDisconnectedResult);
  EXPECT_TRUE(f.Disconnected());
  EXPECT_EQ(Str(u"DEVICE", WPD_DEVICE_SERIAL_NUMBER), u"");
  EXPECT_TRUE(f.TakeRemovalEvent());
  EXPECT_FALSE(f.TakeRemovalEvent());
  f.Reconnect();
  EXPECT_EQ(phone_->Enter("Read"), S_OK);
  EXPECT_EQ(Str(u"DEVICE", WPD_DEVICE_SERIAL_NUMBER), u"SN42");
  f.DisconnectNow(false);
  EXPECT_FALSE(f.TakeRemovalEvent());
}

TEST_F(FaultsTest, RulesAreSharedByPhoneName) {
  Faults::For("p1")->SetOptimalTransferSize(1);
  EXPECT_EQ(phone_->Faults().OptimalTransferSize(), 1u);
  EXPECT_EQ(Faults::For("other")->OptimalTransferSize(), 256u * 1024);
}

TEST_F(FaultsTest, ObjectIdReuseAndReadOnlyStorage) {
  Faults& f = phone_->Faults();
  std::u16string a = Folder(storage_, u"A");
  ASSERT_EQ(phone_->Delete(a, false), S_OK);
  f.SetReuseObjectIds(true);
  // A refused create does not use up the freed id.
  f.SetStrictCreateKeys(true);
  PropertyList refused = Props(storage_, u"B", WPD_CONTENT_TYPE_FOLDER);
  refused.emplace_back(WPD_OBJECT_ID, Value::Str(u"mine"));
  std::u16string none;
  EXPECT_EQ(phone_->CreateObject(refused, none), E_ACCESSDENIED);
  f.SetStrictCreateKeys(false);
  EXPECT_EQ(Folder(storage_, u"B"), a);
  // An upload draws its id at commit: beginning one takes no freed id away.
  ASSERT_EQ(phone_->Delete(a, false), S_OK);
  std::u16string file;
  ASSERT_EQ(File(storage_, u"F", "x", file), S_OK);
  EXPECT_EQ(file, a);
  f.SetReuseObjectIds(false);

  std::u16string existing;
  PropertyList res;
  EXPECT_EQ(phone_->CreateObject(Props(storage_, u"B", WPD_CONTENT_TYPE_FOLDER), existing), S_OK);  // allowed by default
  std::u16string id;
  f.SetStorageReadOnly(storage_, true);
  EXPECT_EQ(U64(storage_, WPD_STORAGE_ACCESS_CAPABILITY), WPD_STORAGE_ACCESS_CAPABILITY_READ_ONLY_WITHOUT_OBJECT_DELETION);
  EXPECT_EQ(phone_->CreateObject(Props(storage_, u"E", WPD_CONTENT_TYPE_FOLDER), id), E_ACCESSDENIED);
  EXPECT_EQ(phone_->Delete(existing, false), E_ACCESSDENIED);
  EXPECT_EQ(phone_->SetProperties(existing, {{WPD_OBJECT_NAME, Value::Str(u"F")}}, res), E_ACCESSDENIED);
}

TEST_F(FaultsTest, DuplicatePolicyComparesOriginalFileNames) {
  Faults& f = phone_->Faults();
  auto make = [&](const std::u16string& name, const std::u16string& original, std::u16string& id) {
    PropertyList p = Props(storage_, name, WPD_CONTENT_TYPE_FOLDER);
    if (!original.empty()) p.emplace_back(WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(original));
    return phone_->CreateObject(p, id);
  };
  std::u16string first, id;
  ASSERT_EQ(make(u"Twice", u"twice.mp3", id), S_OK);
  EXPECT_EQ(make(u"Twice", u"twice.mp3", id), S_OK);  // allowed by default
  ASSERT_EQ(make(u"Shown", u"song.mp3", first), S_OK);
  f.SetDuplicateNamesAllowed(storage_, false);
  const struct {
    const char16_t* name;
    const char16_t* original;
    HRESULT expected;
  } cases[] = {
      {u"Other", u"SONG.MP3", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},  // ignoring case
      {u"Shown", u"else.mp3", S_OK},                                   // the same name is no matter
      {u"song.mp3", u"", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},       // no original: the name is it
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.name, c.original, id), c.expected) << kp::Utf16ToUtf8Lossy(c.name);

  std::u16string other;
  ASSERT_EQ(make(u"Second", u"other.mp3", other), S_OK);
  PropertyList res;
  ASSERT_EQ(phone_->SetProperties(other, {{WPD_OBJECT_NAME, Value::Str(u"Renamed")}}, res), S_OK);
  EXPECT_EQ(make(u"x", u"other.mp3", id), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));  // a rename keeps its file name
  ASSERT_EQ(phone_->SetProperties(first, {{WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(u"moved.mp3")}}, res), S_OK);
  EXPECT_EQ(make(u"x", u"song.mp3", id), S_OK);  // the file name it gave up
  EXPECT_EQ(phone_->SetProperties(first, {{WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(u"Else.MP3")}}, res), S_FALSE);
  EXPECT_EQ(res.at(0).second.AsError(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(phone_->SetProperties(first, {{WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(u"MOVED.mp3")}}, res), S_OK);
}

TEST_F(FaultsTest, MissingAndUnreadableProperties) {
  std::u16string a = Folder(storage_, u"A"), b = Folder(storage_, u"B");
  Faults& f = phone_->Faults();
  f.HideProperty(a, WPD_OBJECT_NAME);
  f.BreakProperty(a, WPD_OBJECT_DATE_MODIFIED, E_FAIL);
  const std::vector<PROPERTYKEY> keys{WPD_OBJECT_NAME, WPD_OBJECT_DATE_MODIFIED, WPD_OBJECT_ID};
  PropertyList out;
  EXPECT_EQ(phone_->GetProperties(a, &keys, out), S_FALSE);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].second.AsError(), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(out[1].second.AsError(), E_FAIL);
  EXPECT_EQ(out[2].second.AsString(), a);
  EXPECT_EQ(phone_->GetProperties(a, nullptr, out), S_FALSE);
  EXPECT_EQ(FindProperty(out, WPD_OBJECT_NAME), nullptr);
  ASSERT_NE(FindProperty(out, WPD_OBJECT_DATE_MODIFIED), nullptr);
  EXPECT_EQ(FindProperty(out, WPD_OBJECT_DATE_MODIFIED)->type(), Vt::Error);
  std::vector<PROPERTYKEY> supported;
  ASSERT_EQ(phone_->SupportedProperties(a, supported), S_OK);
  EXPECT_EQ(std::count(supported.begin(), supported.end(), WPD_OBJECT_NAME), 0);
  EXPECT_EQ(std::count(supported.begin(), supported.end(), WPD_OBJECT_DATE_MODIFIED), 1);
  // Another object, and the same one after a reset, read whole.
  EXPECT_EQ(phone_->GetProperties(b, &keys, out), S_OK);
  f.Reset();
  EXPECT_EQ(phone_->GetProperties(a, &keys, out), S_OK);
  EXPECT_EQ(out[0].second.AsString(), u"A");
}

TEST_F(FaultsTest, SpeedModelCountsWithoutSleeping) {
  Faults& f = phone_->Faults();
  std::u16string id;
  ASSERT_EQ(File(storage_, u"x", std::string(3500, 'x'), id), S_OK);
  EXPECT_EQ(f.Speed().transactions, 0u);  // off by default
  f.SetSpeedModel(true, 1000000, 35000000);
  phone_->Enter("Write");
  ASSERT_EQ(File(storage_, u"y", std::string(35000, 'y'), id), S_OK);
  SpeedCounters s = f.Speed();
  EXPECT_EQ(s.transactions, 1u);
  EXPECT_EQ(s.bytes, 35000u);
  EXPECT_EQ(s.modelledNanoseconds, 1000000u + 1000000u);
}

using FaultsThreads = PhoneTest;

TEST_F(FaultsThreads, LatchHoldsACallUntilReleased) {
  Faults& f = phone_->Faults();
  f.ArmLatch("Delete", u"o9");
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_EQ(phone_->Enter("Delete", u"o9"), S_OK);
    done = true;
  });
  ASSERT_TRUE(f.WaitLatched(10000));
  EXPECT_FALSE(done);
  EXPECT_EQ(phone_->Enter("Delete", u"o8"), S_OK);  // other objects pass
  // Only the next call is held: a later one on the same object goes through meanwhile.
  auto later = std::async(std::launch::async, [&] { return phone_->Enter("Delete", u"o9"); });
  EXPECT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  f.ReleaseLatch();
  EXPECT_EQ(later.get(), S_OK);
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(phone_->Enter("Delete", u"o9"), S_OK);  // the latch held one call
}

TEST_F(FaultsThreads, ConcurrentCreatesAndReads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::u16string>> made(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::u16string id;
        if (t % 2 == 0) {
          File(storage_, u"f", "abc", id);
        } else {
          EXPECT_EQ(phone_->CreateObject(Props(storage_, u"d", WPD_CONTENT_TYPE_FOLDER), id), S_OK);
        }
        made[t].push_back(id);
        std::vector<std::u16string> kids;
        phone_->Children(storage_, kids);
        phone_->VendorOperation(kOpChangedObjects, 0, 0, 0x10000);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<std::u16string> kids;
  phone_->Children(storage_, kids);
  EXPECT_EQ(kids.size(), 100u);
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), (1u << 20) - 150);
}

}  // namespace kp::wpdsim::test
