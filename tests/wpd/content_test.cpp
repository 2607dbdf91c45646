// Content, properties, resources and streams of an opened device.
#include <dirent.h>

#include <filesystem>
#include <future>

#include <platform/com/oleauto.h>

#include "comfixture.h"

namespace kp::wpdsim::test {
namespace {

using WpdContent = WpdTest;

TEST_F(WpdContent, EnumerationInBatches) {
  std::u16string folder = Folder(storage_, u"Many");
  std::vector<std::u16string> made;
  for (int i = 0; i < 25; ++i) made.push_back(Folder(folder, u"f" + kp::Utf8ToUtf16Lossy(std::to_string(i))));
  IEnumPortableDeviceObjectIDsPtr e;
  ASSERT_EQ(content_->EnumObjects(0, folder.c_str(), nullptr, &e), S_OK);
  struct Batch {
    HRESULT hr;
    ULONG fetched;
  } const expected[] = {{S_OK, 10}, {S_OK, 10}, {S_FALSE, 5}, {S_FALSE, 0}};
  std::vector<std::u16string> seen;
  for (const auto& b : expected) {
    LPWSTR ids[10] = {};
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(10, ids, &fetched), b.hr);
    ASSERT_EQ(fetched, b.fetched);
    for (ULONG i = 0; i < fetched; ++i) seen.push_back(Take(ids[i]));
  }
  EXPECT_EQ(seen, made);  // creation order

  IEnumPortableDeviceObjectIDsPtr none;
  EXPECT_EQ(content_->EnumObjects(0, u"o-none", nullptr, &none), E_ELEMENT_NOT_FOUND);
}

TEST_F(WpdContent, GetValuesAllAndUnsupportedKeys) {
  std::u16string f = Folder(storage_, u"Docs");
  IPortableDeviceValuesPtr all;
  ASSERT_EQ(props_->GetValues(f.c_str(), nullptr, &all), S_OK);
  LPWSTR s = nullptr;
  ASSERT_EQ(all->GetStringValue(WPD_OBJECT_NAME, &s), S_OK);
  EXPECT_EQ(Take(s), u"Docs");
  ASSERT_EQ(all->GetStringValue(WPD_OBJECT_PARENT_ID, &s), S_OK);
  EXPECT_EQ(Take(s), storage_);

  auto keys = Create<IPortableDeviceKeyCollectionPtr>(CLSID_PortableDeviceKeyCollection);
  keys->Add(WPD_MEDIA_GENRE);
  keys->Add(WPD_OBJECT_NAME);
  IPortableDeviceValuesPtr some;
  ASSERT_EQ(props_->GetValues(f.c_str(), keys, &some), S_FALSE);
  DWORD n = 0;
  some->GetCount(&n);
  EXPECT_EQ(n, 2u);
  PROPVARIANT pv;
  ASSERT_EQ(some->GetValue(WPD_MEDIA_GENRE, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_ERROR);
  EXPECT_TRUE(FAILED(pv.scode));
  ASSERT_EQ(some->GetStringValue(WPD_MEDIA_GENRE, &s), pv.scode);
  EXPECT_EQ(props_->GetValues(u"o-none", nullptr, &some), E_ELEMENT_NOT_FOUND);
}

TEST_F(WpdContent, SetValuesReportsEachKey) {
  std::u16string f = Folder(storage_, u"Old");
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  v->SetStringValue(WPD_OBJECT_NAME, u"New");
  v->SetStringValue(WPD_OBJECT_PERSISTENT_UNIQUE_ID, u"{00000000-0000-0000-0000-000000000000}");
  IPortableDeviceValuesPtr results;
  ASSERT_EQ(props_->SetValues(f.c_str(), v, &results), S_FALSE);
  HRESULT r = E_FAIL;
  ASSERT_EQ(results->GetErrorValue(WPD_OBJECT_NAME, &r), S_OK);
  EXPECT_EQ(r, S_OK);
  ASSERT_EQ(results->GetErrorValue(WPD_OBJECT_PERSISTENT_UNIQUE_ID, &r), S_OK);
  EXPECT_EQ(r, E_ACCESSDENIED);
  EXPECT_EQ(Str(f, WPD_OBJECT_NAME), u"New");

  IPortableDeviceKeyCollectionPtr supported;
  ASSERT_EQ(props_->GetSupportedProperties(f.c_str(), &supported), S_OK);
  DWORD n = 0;
  supported->GetCount(&n);
  EXPECT_GT(n, 3u);
}

// A PROPVARIANT of an integer type holding v (cut to the type's width).
PROPVARIANT Int(VARTYPE vt, int64_t v) {
  PROPVARIANT p{};
  p.vt = vt;
  switch (vt) {
    case VT_I1: p.cVal = static_cast<CHAR>(v); break;
    case VT_I2: p.iVal = static_cast<SHORT>(v); break;
    case VT_I4: p.lVal = static_cast<LONG>(v); break;
    case VT_INT: p.intVal = static_cast<INT>(v); break;
    case VT_I8: p.llVal = v; break;
    case VT_UI1: p.bVal = static_cast<UCHAR>(v); break;
    case VT_UI2: p.uiVal = static_cast<USHORT>(v); break;
    case VT_UI4: p.ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: p.uintVal = static_cast<UINT>(v); break;
    default: p.ullVal = static_cast<ULONGLONG>(v); break;
  }
  return p;
}

PROPVARIANT Bstr(const char16_t* text) {
  PROPVARIANT p{};
  p.vt = VT_BSTR;
  p.bstrVal = SysAllocString(text);
  return p;
}

// Sets a value that the set copies, and frees ours.
void Put(IPortableDeviceValues* v, const PROPERTYKEY& key, PROPVARIANT pv) {
  EXPECT_EQ(v->SetValue(key, &pv), S_OK);
  PropVariantClear(&pv);
}

TEST_F(WpdContent, ValuesOfEveryTypeReachThePhoneAsTheKeysType) {
  // A creation as the host's values arrive: texts as BSTR, numbers of any width.
  const PROPERTYKEY unknown = {kp::wpd::kMediaKeys, 9999};
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  Put(v, WPD_OBJECT_PARENT_ID, Bstr(storage_.c_str()));
  Put(v, WPD_OBJECT_NAME, Bstr(u"Song"));
  Put(v, WPD_MEDIA_TITLE, Bstr(u"Title"));
  Put(v, WPD_MUSIC_TRACK, Int(VT_I2, 3));
  Put(v, WPD_MEDIA_DURATION, Int(VT_INT, 1000));
  Put(v, WPD_MEDIA_WIDTH, Int(VT_I8, 1ll << 40));  // does not fit: left out, the rest is made
  PROPVARIANT cy{};
  cy.vt = VT_CY;
  Put(v, unknown, cy);  // a type the phone has no kind for
  LPWSTR made = nullptr;
  ASSERT_EQ(content_->CreateObjectWithPropertiesOnly(v, &made), S_OK);
  const std::u16string id = Take(made);
  IPortableDeviceValuesPtr got;
  ASSERT_EQ(props_->GetValues(id.c_str(), nullptr, &got), S_OK);
  PROPVARIANT pv;
  ASSERT_EQ(got->GetValue(WPD_OBJECT_NAME, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(pv.pwszVal), u"Song");
  PropVariantClear(&pv);
  ULONG track = 0;
  ULONGLONG duration = 0;
  EXPECT_EQ(got->GetUnsignedIntegerValue(WPD_MUSIC_TRACK, &track), S_OK);
  EXPECT_EQ(track, 3u);
  EXPECT_EQ(got->GetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION, &duration), S_OK);
  EXPECT_EQ(duration, 1000u);
  EXPECT_EQ(got->GetValue(WPD_MEDIA_WIDTH, &pv), E_ELEMENT_NOT_FOUND);
  EXPECT_EQ(got->GetValue(unknown, &pv), E_ELEMENT_NOT_FOUND);

  // SetValues of one key at a time: integers of every width into a 32-bit and a 64-bit key,
  // texts into a string key; only what does not fit or convert is refused.
  struct Case {
    PROPERTYKEY key;
    PROPVARIANT value;
    VARTYPE stored;  // VT_EMPTY: refused
    uint64_t number;
  };
  std::vector<Case> cases;
  for (VARTYPE vt : {VT_I1, VT_I2, VT_I4, VT_INT, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UINT, VT_UI8}) {
    cases.push_back({WPD_MUSIC_TRACK, Int(vt, 7), VT_UI4, 7});
    cases.push_back({WPD_MEDIA_DURATION, Int(vt, 9), VT_UI8, 9});
    cases.push_back({WPD_MEDIA_TITLE, Int(vt, 7), VT_EMPTY, 0});
  }
  cases.push_back({WPD_MUSIC_TRACK, Int(VT_I4, -1), VT_EMPTY, 0});
  cases.push_back({WPD_MEDIA_DURATION, Int(VT_I8, -1), VT_EMPTY, 0});
  cases.push_back({WPD_MUSIC_TRACK, Int(VT_UI8, 1ull << 32), VT_EMPTY, 0});
  cases.push_back({WPD_MUSIC_TRACK, Int(VT_UI8, 0xFFFFFFFFull), VT_UI4, 0xFFFFFFFFull});
  cases.push_back({WPD_MEDIA_DURATION, Int(VT_UI8, 1ull << 40), VT_UI8, 1ull << 40});
  cases.push_back({WPD_MUSIC_TRACK, Bstr(u"7"), VT_EMPTY, 0});
  cases.push_back({WPD_MEDIA_TITLE, Bstr(u"Other"), VT_LPWSTR, 0});
  for (auto& c : cases) {
    auto set = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    const VARTYPE sent = c.value.vt;
    Put(set, c.key, c.value);
    IPortableDeviceValuesPtr results;
    EXPECT_EQ(props_->SetValues(id.c_str(), set, &results), c.stored == VT_EMPTY ? S_FALSE : S_OK) << sent;
    HRESULT r = S_OK;
    ASSERT_EQ(results->GetErrorValue(c.key, &r), S_OK);
    EXPECT_EQ(r, c.stored == VT_EMPTY ? E_INVALIDARG : S_OK) << sent;
    if (c.stored == VT_EMPTY) continue;
    ASSERT_EQ(props_->GetValues(id.c_str(), nullptr, &got), S_OK);
    ASSERT_EQ(got->GetValue(c.key, &pv), S_OK);
    EXPECT_EQ(pv.vt, c.stored) << sent;
    const uint64_t number = pv.vt == VT_UI4 ? pv.ulVal : pv.vt == VT_UI8 ? pv.ullVal : 0;
    EXPECT_EQ(number, c.number) << sent;
    PropVariantClear(&pv);
  }
  EXPECT_EQ(Str(id, WPD_MEDIA_TITLE), u"Other");  // refused values changed nothing
}

TEST_F(WpdContent, CreateWithDataCommittedOrNot) {
  ObjectsBefore();
  std::u16string id;
  ASSERT_EQ(File(storage_, u"song.mp3", "0123456789", id), S_OK);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(Str(id, WPD_OBJECT_NAME), u"song.mp3");

  // Released without Commit: nothing on the phone, nothing staged.
  std::u16string none;
  ASSERT_EQ(File(storage_, u"lost.mp3", "abc", none, false), S_OK);
  EXPECT_EQ(Count(), before_ + 1);
  EXPECT_EQ(Staged(), 0u);

  // GetObjectID before Commit is refused.
  IStreamPtr stream;
  IPortableDeviceValuesPtr v = NewProps(storage_, u"x.mp3", WPD_CONTENT_TYPE_AUDIO);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 1);
  DWORD optimal = 0;
  F().SetOptimalTransferSize(4096);
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, &optimal, nullptr), S_OK);
  EXPECT_EQ(optimal, 4096u);
  IPortableDeviceDataStreamPtr data = stream;
  LPWSTR s = nullptr;
  EXPECT_EQ(data->GetObjectID(&s), E_WPD_OBJECT_NOT_COMMITED);
}

TEST_F(WpdContent, ClosingADeviceDropsItsUploadsWhileThePhoneStaysOpen) {
  IPortableDevicePtr other = Open("p1");  // keeps the phone open in this process
  ASSERT_TRUE(other);
  IPortableDeviceValuesPtr v = NewProps(storage_, u"x.mp3", WPD_CONTENT_TYPE_AUDIO);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 3);
  IStreamPtr stream;
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
  ASSERT_EQ(device_->Close(), S_OK);
  EXPECT_EQ(Staged(), 0u);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), E_WPD_DEVICE_NOT_OPEN);
  stream = nullptr;
  EXPECT_EQ(Staged(), 0u);
}

TEST_F(WpdContent, CreateWithDataFailures) {
  ObjectsBefore();
  std::u16string id;
  F().SetDiskFull(DiskFullAt::Commit);
  EXPECT_EQ(File(storage_, u"full.mp3", "0123", id), kDiskFullResult);
  F().SetDiskFull(DiskFullAt::Write);
  EXPECT_EQ(File(storage_, u"full.mp3", "0123", id), kDiskFullResult);
  F().SetDiskFull(DiskFullAt::Create);
  EXPECT_EQ(File(storage_, u"full.mp3", "0123", id), kDiskFullResult);
  F().SetDiskFull(DiskFullAt::Never);
  EXPECT_EQ(Count(), before_);
  EXPECT_EQ(Staged(), 0u);

  // A short write says S_OK with fewer bytes written.
  F().SetShortWrites(2);
  IStreamPtr stream;
  IPortableDeviceValuesPtr v = NewProps(storage_, u"short.mp3", WPD_CONTENT_TYPE_AUDIO);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 5);
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  ULONG written = 0;
  EXPECT_EQ(stream->Write("abcde", 5, &written), S_OK);
  EXPECT_EQ(written, 2u);
}

TEST_F(WpdContent, DeleteHonoursNoRecursion) {
  std::u16string parent = Folder(storage_, u"P");
  std::u16string child = Folder(parent, u"C");
  IPortableDevicePropVariantCollectionPtr results;
  EXPECT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, Ids({parent}), &results),
            HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
  PROPVARIANT pv;
  ASSERT_EQ(results->GetAt(0, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_ERROR);
  EXPECT_EQ(pv.scode, HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
  // One of two goes: S_FALSE.
  EXPECT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, Ids({child, u"o-none"}), nullptr), S_FALSE);
  EXPECT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, Ids({parent}), nullptr), S_OK);
  EXPECT_EQ(Str(parent, WPD_OBJECT_NAME), u"");

  std::u16string a = Folder(storage_, u"A");
  Folder(a, u"B");
  EXPECT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_WITH_RECURSION, Ids({a}), nullptr), S_OK);
}

TEST_F(WpdContent, ObjectIdsFromPuoids) {
  std::u16string f = Folder(storage_, u"Known");
  std::u16string puoid = Str(f, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  ASSERT_FALSE(puoid.empty());
  IPortableDevicePropVariantCollectionPtr ids;
  ASSERT_EQ(content_->GetObjectIDsFromPersistentUniqueIDs(
                Ids({u"{01234567-89AB-CDEF-0123-456789ABCDEF}", puoid, u"junk"}), &ids),
            S_OK);
  DWORD n = 0;
  ids->GetCount(&n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(At(ids, 0), u"");
  EXPECT_EQ(At(ids, 1), f);
  EXPECT_EQ(At(ids, 2), u"");
}

TEST_F(WpdContent, ResourcesAndReadStreams) {
  std::string bytes(10000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::u16string id;
  ASSERT_EQ(File(storage_, u"data.mp3", bytes, id), S_OK);
  IPortableDeviceResourcesPtr res;
  ASSERT_EQ(content_->Transfer(&res), S_OK);
  IPortableDeviceKeyCollectionPtr keys;
  ASSERT_EQ(res->GetSupportedResources(id.c_str(), &keys), S_OK);
  PROPERTYKEY k{};
  ASSERT_EQ(keys->GetAt(0, &k), S_OK);
  EXPECT_EQ(k, WPD_RESOURCE_DEFAULT);

  IPortableDeviceValuesPtr attrs;
  ASSERT_EQ(res->GetResourceAttributes(id.c_str(), WPD_RESOURCE_DEFAULT, &attrs), S_OK);
  BOOL canRead = FALSE;
  ULONGLONG total = 0;
  ASSERT_EQ(attrs->GetBoolValue(WPD_RESOURCE_ATTRIBUTE_CAN_READ, &canRead), S_OK);
  ASSERT_EQ(attrs->GetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, &total), S_OK);
  EXPECT_TRUE(canRead);
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ(res->GetResourceAttributes(id.c_str(), WPD_RESOURCE_ALBUM_ART, &attrs), E_ELEMENT_NOT_FOUND);

  F().SetOptimalTransferSize(3000);
  DWORD optimal = 0;
  IStreamPtr s;
  ASSERT_EQ(res->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &s), S_OK);
  EXPECT_EQ(optimal, 3000u);
  std::string got;
  std::vector<char> chunk(optimal);
  HRESULT hr = S_OK;
  while (hr == S_OK) {
    ULONG n = 0;
    hr = s->Read(chunk.data(), optimal, &n);
    got.append(chunk.data(), n);
  }
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(got, bytes);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, bytes.size());
  EXPECT_EQ(res->GetStream(id.c_str(), WPD_RESOURCE_ICON, STGM_READ, &optimal, &s), E_ELEMENT_NOT_FOUND);

  // A seek that would overflow is refused; an empty read of a small resource is fine.
  LARGE_INTEGER far{};
  far.QuadPart = INT64_MAX;
  ULARGE_INTEGER pos{};
  ASSERT_EQ(res->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &s), S_OK);
  EXPECT_EQ(s->Seek(far, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  IStreamPtr icon;
  ASSERT_EQ(res->GetStream(u"DEVICE", WPD_RESOURCE_ICON, STGM_READ, &optimal, &icon), S_OK);
  ULONG none = 1;
  EXPECT_EQ(icon->Read(nullptr, 0, &none), S_OK);
  EXPECT_EQ(none, 0u);

  // A read that fails mid-way gives the phone's error.
  F().SetReadLimit(100, E_FAIL);
  ASSERT_EQ(res->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &s), S_OK);
  ULONG n = 0;
  EXPECT_EQ(s->Read(chunk.data(), optimal, &n), E_FAIL);
  // A data file cut short is a failing read too, not the end of the data.
  F().SetReadLimit(std::nullopt);
  std::filesystem::resize_file(PhoneDir() + "/data/" + kp::Utf16ToUtf8Lossy(id), 10);
  ASSERT_EQ(res->GetStream(id.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &s), S_OK);
  EXPECT_EQ(s->Read(chunk.data(), optimal, &n), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
}

TEST_F(WpdContent, ResourceFaultsOfOneObjectOrKey) {
  std::u16string a, b;
  ASSERT_EQ(File(storage_, u"a.mp3", "aaaa", a), S_OK);
  ASSERT_EQ(File(storage_, u"b.mp3", "bbbb", b), S_OK);
  std::vector<uint8_t> art(500, 7);
  ASSERT_TRUE(kp::wpd::WithOpenPhone("p1", [&](Phone& p) { EXPECT_EQ(p.SetResource(a, WPD_RESOURCE_ALBUM_ART, art), S_OK); }));
  IPortableDeviceResourcesPtr res;
  ASSERT_EQ(content_->Transfer(&res), S_OK);
  auto attributes = [&](const std::u16string& id, const PROPERTYKEY& key, BOOL& canRead, ULONGLONG& total) {
    IPortableDeviceValuesPtr v;
    HRESULT hr = res->GetResourceAttributes(id.c_str(), key, &v);
    if (SUCCEEDED(hr)) hr = v->GetBoolValue(WPD_RESOURCE_ATTRIBUTE_CAN_READ, &canRead);
    if (SUCCEEDED(hr)) hr = v->GetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, &total);
    return hr;
  };
  F().OverrideResourceAttributes(a, WPD_RESOURCE_DEFAULT, {false, std::nullopt});
  F().OverrideResourceAttributes(a, WPD_RESOURCE_ALBUM_ART, {std::nullopt, 0});
  BOOL canRead = TRUE;
  ULONGLONG total = 1;
  ASSERT_EQ(attributes(a, WPD_RESOURCE_DEFAULT, canRead, total), S_OK);
  EXPECT_FALSE(canRead);
  EXPECT_EQ(total, 4u);
  ASSERT_EQ(attributes(a, WPD_RESOURCE_ALBUM_ART, canRead, total), S_OK);
  EXPECT_TRUE(canRead);
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(attributes(b, WPD_RESOURCE_DEFAULT, canRead, total), S_OK);  // another object is itself
  EXPECT_TRUE(canRead);
  EXPECT_EQ(total, 4u);

  // A read limit of the album art alone: the data reads whole, the art stops early.
  F().SetReadLimit(100, 0, WPD_RESOURCE_ALBUM_ART);
  auto readAll = [&](const std::u16string& id, const PROPERTYKEY& key, std::string& got) {
    IStreamPtr s;
    DWORD optimal = 0;
    HRESULT hr = res->GetStream(id.c_str(), key, STGM_READ, &optimal, &s);
    char buf[64];
    while (hr == S_OK) {
      ULONG n = 0;
      hr = s->Read(buf, sizeof buf, &n);
      got.append(buf, n);
    }
    return hr;
  };
  std::string data, cover;
  EXPECT_EQ(readAll(a, WPD_RESOURCE_DEFAULT, data), S_FALSE);
  EXPECT_EQ(data, "aaaa");
  EXPECT_EQ(readAll(a, WPD_RESOURCE_ALBUM_ART, cover), S_FALSE);
  EXPECT_EQ(cover.size(), 100u);
  F().SetReadLimit(200, E_FAIL, WPD_RESOURCE_ALBUM_ART);
  cover.clear();
  EXPECT_EQ(readAll(a, WPD_RESOURCE_ALBUM_ART, cover), E_FAIL);
  EXPECT_EQ(cover.size(), 192u);  // the whole reads before the one crossing the limit
}

TEST_F(WpdContent, HookReachesThePhoneTheDevicesHold) {
  EXPECT_FALSE(kp::wpd::WithOpenPhone("other", [](Phone&) { ADD_FAILURE() << "not open"; }));
  std::u16string track;
  ASSERT_EQ(File(storage_, u"t.mp3", "tune", track), S_OK);
  const uint32_t before = [&] {
    uint32_t head = 0;
    kp::wpd::WithOpenPhone("p1", [&](Phone& p) { head = p.JournalHead(); });
    return head;
  }();
  // Made on the phone's side in mid-session: a folder, and album art on the track.
  std::u16string made;
  ASSERT_TRUE(kp::wpd::WithOpenPhone("p1", [&](Phone& p) {
    EXPECT_EQ(p.CreateObject(Props(storage_, u"OnPhone", WPD_CONTENT_TYPE_FOLDER), made, Origin::Phone), S_OK);
    EXPECT_EQ(p.SetResource(track, WPD_RESOURCE_ALBUM_ART, {1, 2, 3}), S_OK);
  }));
  auto kids = Kids(storage_);
  EXPECT_EQ(kids, (std::vector<std::u16string>{track, made}));
  IPortableDeviceResourcesPtr res;
  ASSERT_EQ(content_->Transfer(&res), S_OK);
  IPortableDeviceKeyCollectionPtr keys;
  ASSERT_EQ(res->GetSupportedResources(track.c_str(), &keys), S_OK);
  DWORD n = 0;
  keys->GetCount(&n);
  EXPECT_EQ(n, 2u);
  uint32_t after = 0;
  kp::wpd::WithOpenPhone("p1", [&](Phone& p) {
    after = p.JournalHead();
    VendorReply r = p.VendorOperation(kOpAcquiredObjects, before, 0, 0x10000);
    EXPECT_EQ(r.data.size(), 4u + 16);  // the folder the phone made
  });
  EXPECT_EQ(after, before + 2);
}

}  // namespace
}  // namespace kp::wpdsim::test

namespace kp::wpdsim::test {
namespace {

using WpdUploadThreads = WpdTest;

TEST_F(WpdUploadThreads, CancelStopsTheCallInProgress) {
  ObjectsBefore();
  IPortableDeviceValuesPtr v = NewProps(storage_, u"c.mp3", WPD_CONTENT_TYPE_AUDIO);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 6);
  IStreamPtr stream;
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  IPortableDeviceDataStreamPtr data = stream;
  F().ArmLatch("Write");
  auto writing = std::async(std::launch::async, [&] {
    ULONG written = 0;
    return stream->Write("abcdef", 6, &written);
  });
  ASSERT_TRUE(F().WaitLatched(10000));
  EXPECT_EQ(data->Cancel(), S_OK);  // without waiting for the Write the phone holds
  F().ReleaseLatch();
  EXPECT_EQ(writing.get(), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(data->Cancel(), E_UNEXPECTED);  // nothing left to cancel
  EXPECT_EQ(Count(), before_);
  EXPECT_EQ(Staged(), 0u);

  // A committed object is not undone by a late Cancel.
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &written), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  data = stream;
  EXPECT_EQ(data->Cancel(), E_WPD_OBJECT_ALREADY_ATTACHED_TO_DEVICE);
  EXPECT_EQ(Count(), before_ + 1);
}

}  // namespace
}  // namespace kp::wpdsim::test
