// Content, properties, resources and streams of an opened device.
#include <dirent.h>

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

// A client that copies VARIANTs into the value set hands over BSTR, INT and UINT values; the
// phone takes them as the text and integers they are.
TEST_F(WpdContent, AutomationValuesReachThePhone) {
  IPortableDeviceValuesPtr v = NewProps(storage_, u"song.mp3", WPD_CONTENT_TYPE_AUDIO);
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_BSTR;
  pv.bstrVal = SysAllocString(u"Song");
  ASSERT_EQ(v->SetValue(WPD_OBJECT_NAME, &pv), S_OK);
  PropVariantClear(&pv);
  pv.vt = VT_BSTR;
  pv.bstrVal = SysAllocString(u"The Band");
  ASSERT_EQ(v->SetValue(WPD_MEDIA_ARTIST, &pv), S_OK);
  PropVariantClear(&pv);
  pv.vt = VT_UINT;
  pv.ulVal = 7;
  ASSERT_EQ(v->SetValue(WPD_MUSIC_TRACK, &pv), S_OK);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 1);
  IStreamPtr stream;
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("x", 1, &written), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  IPortableDeviceDataStreamPtr data = stream;
  LPWSTR id = nullptr;
  ASSERT_EQ(data->GetObjectID(&id), S_OK);
  const std::u16string made = Take(id);
  EXPECT_EQ(Str(made, WPD_OBJECT_NAME), u"Song");
  EXPECT_EQ(Str(made, WPD_MEDIA_ARTIST), u"The Band");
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
}

}  // namespace
}  // namespace kp::wpdsim::test
