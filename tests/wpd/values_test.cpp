// The value set and the collections, created by class id.
#include <platform/com/testing/taskmemtesting.h>

#include "comfixture.h"

namespace kp::wpdsim::test {
namespace {

TEST(WpdValues, OrderedAndSetReplacesInPlace) {
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  v->SetStringValue(WPD_OBJECT_NAME, u"a");
  v->SetUnsignedIntegerValue(WPD_MUSIC_TRACK, 7);
  v->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_MP3);
  v->SetStringValue(WPD_OBJECT_NAME, u"b");  // replaces the first entry where it is
  DWORD n = 0;
  ASSERT_EQ(v->GetCount(&n), S_OK);
  ASSERT_EQ(n, 3u);
  PROPERTYKEY k{};
  PROPVARIANT pv;
  ASSERT_EQ(v->GetAt(0, &k, &pv), S_OK);
  EXPECT_EQ(k, WPD_OBJECT_NAME);
  EXPECT_EQ(std::u16string(pv.pwszVal), u"b");
  PropVariantClear(&pv);
  ASSERT_EQ(v->GetAt(2, &k, nullptr), S_OK);
  EXPECT_EQ(k, WPD_OBJECT_FORMAT);
  EXPECT_EQ(v->GetAt(3, &k, nullptr), E_INVALIDARG);
  v->RemoveValue(WPD_MUSIC_TRACK);
  v->GetCount(&n);
  EXPECT_EQ(n, 2u);
  v->Clear();
  v->GetCount(&n);
  EXPECT_EQ(n, 0u);
}

TEST(WpdValues, TypedGettersMissingMismatchedAndErrorValues) {
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  v->SetStringValue(WPD_OBJECT_NAME, u"x");
  v->SetErrorValue(WPD_OBJECT_SIZE, E_ACCESSDENIED);
  v->SetErrorValue(WPD_MUSIC_TRACK, S_OK);
  ULONG u = 0;
  ULONGLONG ull = 0;
  LPWSTR s = nullptr;
  GUID g{};
  HRESULT err = 0;
  EXPECT_EQ(v->GetUnsignedIntegerValue(WPD_MEDIA_TITLE, &u), static_cast<HRESULT>(0x80070490));
  EXPECT_EQ(v->GetStringValue(WPD_MEDIA_TITLE, &s), static_cast<HRESULT>(0x80070490));
  EXPECT_EQ(v->GetUnsignedIntegerValue(WPD_OBJECT_NAME, &u), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v->GetGuidValue(WPD_OBJECT_NAME, &g), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v->GetErrorValue(WPD_OBJECT_NAME, &err), DISP_E_TYPEMISMATCH);
  // A stored failure comes back from any getter; a stored success is just another type.
  EXPECT_EQ(v->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &ull), E_ACCESSDENIED);
  EXPECT_EQ(v->GetStringValue(WPD_OBJECT_SIZE, &s), E_ACCESSDENIED);
  EXPECT_EQ(v->GetStringValue(WPD_MUSIC_TRACK, &s), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(v->GetErrorValue(WPD_OBJECT_SIZE, &err), S_OK);
  EXPECT_EQ(err, E_ACCESSDENIED);
  EXPECT_EQ(s, nullptr);
}

TEST(WpdValues, StringsAndBuffersComeBackInTaskMemory) {
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  BYTE bytes[] = {1, 2, 3};
  v->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, bytes, 3);
  v->SetStringValue(WPD_OBJECT_NAME, u"name");
  uint64_t before = kp::testing::TaskMemOutstanding();
  BYTE* out = nullptr;
  DWORD size = 0;
  ASSERT_EQ(v->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &out, &size), S_OK);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(out[2], 3);
  bytes[2] = 9;  // the set kept its own copy
  LPWSTR s = nullptr;
  ASSERT_EQ(v->GetStringValue(WPD_OBJECT_NAME, &s), S_OK);
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), before + 2);
  EXPECT_EQ(Take(s), u"name");
  CoTaskMemFree(out);
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), before);
  BYTE* again = nullptr;
  v->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &again, &size);
  EXPECT_EQ(again[2], 3);
  CoTaskMemFree(again);
}

TEST(WpdValues, CollectionsCopyInAndOut) {
  auto ids = Create<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
  std::u16string text = u"o1";
  PROPVARIANT pv{};
  pv.vt = VT_LPWSTR;
  pv.pwszVal = text.data();
  ASSERT_EQ(ids->Add(&pv), S_OK);
  text[1] = u'9';
  PROPVARIANT got;
  ASSERT_EQ(ids->GetAt(0, &got), S_OK);
  EXPECT_EQ(std::u16string(got.pwszVal), u"o1");
  got.pwszVal[1] = u'7';  // the caller's copy
  PropVariantClear(&got);
  EXPECT_EQ(At(ids, 0), u"o1");
  EXPECT_EQ(ids->GetAt(1, &got), E_INVALIDARG);

  auto keys = Create<IPortableDeviceKeyCollectionPtr>(CLSID_PortableDeviceKeyCollection);
  keys->Add(WPD_OBJECT_NAME);
  keys->Add(WPD_OBJECT_SIZE);
  keys->RemoveAt(0);
  PROPERTYKEY k{};
  ASSERT_EQ(keys->GetAt(0, &k), S_OK);
  EXPECT_EQ(k, WPD_OBJECT_SIZE);

  // A value set added to a collection is a snapshot of it.
  auto sets = Create<IPortableDeviceValuesCollectionPtr>(CLSID_PortableDeviceValuesCollection);
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  v->SetUnsignedIntegerValue(WPD_MUSIC_TRACK, 1);
  ASSERT_EQ(sets->Add(v), S_OK);
  v->SetUnsignedIntegerValue(WPD_MUSIC_TRACK, 2);
  IPortableDeviceValuesPtr first;
  ASSERT_EQ(sets->GetAt(0, &first), S_OK);
  ULONG track = 0;
  first->GetUnsignedIntegerValue(WPD_MUSIC_TRACK, &track);
  EXPECT_EQ(track, 1u);

  // Interface values keep the object and give it back by its interface.
  v->SetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, ids);
  IPortableDevicePropVariantCollectionPtr back;
  ASSERT_EQ(v->GetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, &back), S_OK);
  EXPECT_EQ(back.GetInterfacePtr(), ids.GetInterfacePtr());
  IPortableDeviceKeyCollectionPtr wrong;
  EXPECT_EQ(v->GetIPortableDeviceKeyCollectionValue(WPD_OBJECT_REFERENCES, &wrong), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace kp::wpdsim::test
