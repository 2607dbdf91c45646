// The device manager and opening devices.
#include <platform/wpd/wpdtesting.h>

#include "comfixture.h"

namespace kp::wpdsim::test {
namespace {

using WpdManager = WpdTest;

TEST_F(WpdManager, ListsPluggedPhonesAndChangesOnlyOnRefresh) {
  PhoneSpec desc;
  desc.name = "p2";
  desc.manufacturer = u"Maker";
  ASSERT_EQ(CreatePhone(desc), S_OK);
  auto m = Create<IPortableDeviceManagerPtr>(CLSID_PortableDeviceManager);
  DWORD n = 0;
  ASSERT_EQ(m->GetDevices(nullptr, &n), S_OK);
  EXPECT_EQ(n, 2u);

  ASSERT_EQ(SetPlugged("p2", false), S_OK);
  m->GetDevices(nullptr, &n);
  EXPECT_EQ(n, 2u);  // not before a refresh
  ASSERT_EQ(m->RefreshDeviceList(), S_OK);
  m->GetDevices(nullptr, &n);
  EXPECT_EQ(n, 1u);
  SetPlugged("p2", true);
  m->RefreshDeviceList();

  LPWSTR one[1] = {};
  n = 1;
  EXPECT_EQ(m->GetDevices(one, &n), S_FALSE);  // too small: as many as fit
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Take(one[0]), PnpId("p1"));
  LPWSTR two[3] = {};
  n = 3;
  ASSERT_EQ(m->GetDevices(two, &n), S_OK);
  ASSERT_EQ(n, 2u);
  Take(two[0]);
  EXPECT_EQ(Take(two[1]), PnpId("p2"));

  // p1 is open in this process: its texts come from the open phone; p2 opens for the call.
  DWORD cch = 0;
  ASSERT_EQ(m->GetDeviceFriendlyName(PnpId("p1").c_str(), nullptr, &cch), S_OK);
  EXPECT_EQ(cch, 11u);
  std::u16string buf(cch, u'?');
  DWORD small = 4;
  EXPECT_EQ(m->GetDeviceFriendlyName(PnpId("p1").c_str(), buf.data(), &small),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small, 11u);
  ASSERT_EQ(m->GetDeviceFriendlyName(PnpId("p1").c_str(), buf.data(), &cch), S_OK);
  EXPECT_EQ(buf, std::u16string(u"Test Phone\0", 11));
  char16_t maker[16];
  cch = 16;
  ASSERT_EQ(m->GetDeviceManufacturer(PnpId("p2").c_str(), maker, &cch), S_OK);
  EXPECT_EQ(std::u16string(maker), u"Maker");
  EXPECT_EQ(m->GetDeviceManufacturer(u"\\\\?\\usb#other", maker, &cch), kNoPhoneResult);
}

using WpdDevice = WpdTest;

TEST_F(WpdDevice, OpenRules) {
  // The same object twice, another object on the same phone, and access rights.
  auto info = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  EXPECT_EQ(device_->Open(PnpId("p1").c_str(), info), E_WPD_DEVICE_ALREADY_OPENED);
  IPortableDevicePtr second = Open("p1");
  ASSERT_TRUE(second);
  LPWSTR id = nullptr;
  ASSERT_EQ(second->GetPnPDeviceID(&id), S_OK);
  EXPECT_EQ(Take(id), PnpId("p1"));

  // The client information reaches the phone with its keys in order.
  F().EnableTrace(true);
  info->SetStringValue(WPD_CLIENT_NAME, u"Tests");
  info->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
  ASSERT_TRUE(Open("p1", info));
  ASSERT_FALSE(F().Trace().empty());
  EXPECT_EQ(F().Trace().back().method, "Open");
  EXPECT_EQ(F().Trace().back().keys, (std::vector<PROPERTYKEY>{WPD_CLIENT_NAME, WPD_CLIENT_MAJOR_VERSION}));
  // ... and its values, for every Open in order.
  const auto infos = F().ClientInfos();
  ASSERT_EQ(infos.size(), 3u);  // the fixture's, the second device's, this one
  EXPECT_TRUE(infos[0].empty());
  EXPECT_EQ(infos[2], (PropertyList{{WPD_CLIENT_NAME, Value::Str(u"Tests")}, {WPD_CLIENT_MAJOR_VERSION, Value::UI4(1)}}));

  auto d = Create<IPortableDevicePtr>(CLSID_PortableDevice);
  info->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, 0);
  EXPECT_EQ(d->Open(PnpId("p1").c_str(), info), E_ACCESSDENIED);
  EXPECT_EQ(d->Open(PnpId("nothere").c_str(), info), kNoPhoneResult);
  info->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
  ASSERT_EQ(d->Open(PnpId("p1").c_str(), info), S_OK);
  IPortableDeviceContentPtr c;
  ASSERT_EQ(d->Content(&c), S_OK);
  LPWSTR made = nullptr;
  EXPECT_EQ(c->CreateObjectWithPropertiesOnly(NewProps(storage_, u"F", WPD_CONTENT_TYPE_FOLDER), &made),
            E_ACCESSDENIED);
  EXPECT_EQ(made, nullptr);

  // After Close, the device and what it handed out fail; it can be opened again.
  ASSERT_EQ(d->Close(), S_OK);
  IPortableDeviceContentPtr none;
  EXPECT_EQ(d->Content(&none), E_WPD_DEVICE_NOT_OPEN);
  IEnumPortableDeviceObjectIDsPtr e;
  EXPECT_EQ(c->EnumObjects(0, storage_.c_str(), nullptr, &e), E_WPD_DEVICE_NOT_OPEN);
  EXPECT_EQ(d->Open(PnpId("p1").c_str(), info), S_OK);
}

TEST_F(WpdDevice, CancelNeverClaimsWhatItDidNot) {
  IPortableDeviceCapabilitiesPtr caps;
  IPortableDeviceResourcesPtr res;
  IEnumPortableDeviceObjectIDsPtr e;
  ASSERT_EQ(device_->Capabilities(&caps), S_OK);
  ASSERT_EQ(content_->Transfer(&res), S_OK);
  ASSERT_EQ(content_->EnumObjects(0, storage_.c_str(), nullptr, &e), S_OK);
  for (HRESULT hr : {device_->Cancel(), content_->Cancel(), props_->Cancel(), caps->Cancel(), res->Cancel(), e->Cancel()})
    EXPECT_EQ(hr, E_NOTIMPL);
}

TEST_F(WpdDevice, RefusedClassCreation) {
  const HRESULT notRegistered = static_cast<HRESULT>(0x80040154);  // REGDB_E_CLASSNOTREG
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceManager, notRegistered);
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceFTM, E_OUTOFMEMORY);
  IPortableDeviceManagerPtr m;
  IPortableDevicePtr d;
  EXPECT_EQ(m.CreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER), notRegistered);
  EXPECT_EQ(d.CreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER), E_OUTOFMEMORY);  // one class
  EXPECT_TRUE(Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues));  // the others still come
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceManager, S_OK);
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceFTM, S_OK);
  EXPECT_EQ(m.CreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(d.CreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}

TEST_F(WpdDevice, ReleaseClosesThePhone) {
  props_ = nullptr;
  content_ = nullptr;
  device_ = nullptr;
  EXPECT_EQ(RemovePhone("p1"), S_OK);  // nobody holds it any more
}

TEST_F(WpdDevice, EveryMethodEntersThePhone) {
  F().EnableTrace(true);
  F().Force({"GetValues", u"", WPD_OBJECT_NAME, E_OUTOFMEMORY, true});
  auto keys = Create<IPortableDeviceKeyCollectionPtr>(CLSID_PortableDeviceKeyCollection);
  keys->Add(WPD_OBJECT_NAME);
  IPortableDeviceValuesPtr v;
  EXPECT_EQ(props_->GetValues(storage_.c_str(), keys, &v), E_OUTOFMEMORY);
  EXPECT_EQ(props_->GetValues(storage_.c_str(), keys, &v), S_OK);  // once
  auto trace = F().Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].method, "GetValues");
  EXPECT_EQ(trace[0].objectId, storage_);
  EXPECT_EQ(trace[0].keys, std::vector<PROPERTYKEY>{WPD_OBJECT_NAME});

  // A disconnection at a chosen call fails that call and every later one.
  F().DisconnectAt("EnumObjects", 1, false);
  IEnumPortableDeviceObjectIDsPtr e;
  EXPECT_EQ(content_->EnumObjects(0, storage_.c_str(), nullptr, &e), kDisconnectedResult);
  EXPECT_EQ(props_->GetValues(storage_.c_str(), nullptr, &v), kDisconnectedResult);
}

TEST_F(WpdDevice, Capabilities) {
  IPortableDeviceCapabilitiesPtr caps;
  ASSERT_EQ(device_->Capabilities(&caps), S_OK);
  IPortableDevicePropVariantCollectionPtr formats;
  ASSERT_EQ(caps->GetSupportedFormats(WPD_CONTENT_TYPE_AUDIO, &formats), S_OK);
  std::vector<GUID> got;
  DWORD n = 0;
  formats->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    PROPVARIANT pv;
    formats->GetAt(i, &pv);
    EXPECT_EQ(pv.vt, VT_CLSID);
    got.push_back(*pv.puuid);
    PropVariantClear(&pv);
  }
  EXPECT_EQ(got, (std::vector<GUID>{WPD_OBJECT_FORMAT_MP3, WPD_OBJECT_FORMAT_WMA, WPD_OBJECT_FORMAT_AAC,
                                    WPD_OBJECT_FORMAT_M4A, WPD_OBJECT_FORMAT_WAVE}));
  ASSERT_EQ(caps->GetSupportedFormats(WPD_CONTENT_TYPE_CONTACT, &formats), S_OK);  // not the phone's
  formats->GetCount(&n);
  EXPECT_EQ(n, 0u);
  IPortableDevicePropVariantCollectionPtr storages;
  ASSERT_EQ(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages), S_OK);
  storages->GetCount(&n);
  EXPECT_EQ(n, 2u);
  IPortableDeviceKeyCollectionPtr keys;
  ASSERT_EQ(caps->GetSupportedFormatProperties(WPD_OBJECT_FORMAT_MP3, &keys), S_OK);
  keys->GetCount(&n);
  bool artist = false;
  for (DWORD i = 0; i < n; ++i) {
    PROPERTYKEY k{};
    keys->GetAt(i, &k);
    artist = artist || k == WPD_MEDIA_ARTIST;
  }
  EXPECT_TRUE(artist);
}

}  // namespace
}  // namespace kp::wpdsim::test
