// The transfer object as the host sets it up and asks about it: Init with and without a phone,
// the published and the merged configuration, accepted and content types, the device access
// interface, and the small members of its interfaces.
#include "transferfixture.h"

#include <kutilitylib/kguid.h>
#include <kutilitylib/kvariant.h>

#include <platform/atl/atlsafearray.h>

namespace ztest {
namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferMtp;

std::u16string Text(const CComBSTR& b) { return std::u16string(b.View()); }

CComVariant Strings(std::vector<CStringW> strings) {
  CComVariant v;
  CKVariant::StringVectorToVariant(&v, strings);
  return v;
}

std::vector<std::u16string> AcceptedTypes(IUnknown* transfer, HRESULT* phr = nullptr) {
  CComQIPtr<IZTransferInfo> info(transfer);
  CComVariant v;
  const HRESULT hr = info->get_AcceptedTypes(&v);
  if (phr) *phr = hr;
  std::vector<std::u16string> out;
  if (SUCCEEDED(hr))
    for (const CStringW& s : CKVariant::VariantToStringVector(v)) out.emplace_back(s.View());
  return out;
}

// What the simulated phone's formats give, content type by content type, then the five
// fixed types; the phone's own AAC, M4A and MP4 types stand twice.
const std::vector<std::u16string> kPhoneTypes = {
    u"image/jpeg", u"image/png", u"text/plain", u"audio/mpeg", u"audio/x-ms-wma", u"audio/aac", u"audio/m4a",
    u"audio/wav", u"video/mp4", u"video/x-ms-wmv", u"video/avi", u"<Abstract Audio Video Playlist>",
    u"application/vnd.ms-wpl", u"audio/mpegurl", u"<Unspecified>", u"audio/mp4", u"audio/mp3", u"audio/aac",
    u"video/mp4", u"audio/m4a"};

class TransferInit : public TransferTest {
 protected:
  CComPtr<IZItem> Configuration(IUnknown* transfer) {
    CComQIPtr<IZTransferInfo> info(transfer);
    CComPtr<IZItem> config;
    EXPECT_EQ(info->get_Configuration(&config), S_OK);
    return config;
  }
};

TEST_F(TransferInit, WithAPhonePublishesItsConfiguration) {
  SetConfig(config_, u"Custom", CComVariant(u"kept"));
  SetConfig(config_, u"AcceptedTypes", Strings({u"x/only"}));
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(device_, config_, CComBSTR(u"not used")), S_OK);

  CComPtr<IZItem> config = Configuration(transfer);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config.IsEqualObject(config_));  // the host's item is merged into a new one
  EXPECT_EQ(ConfigText(config, u"TransferType"), u"storage");
  EXPECT_EQ(ConfigText(config, u"UID"), u"SN42-mtp");
  EXPECT_EQ(ConfigText(config, u"Name"), u"Test Phone");
  EXPECT_EQ(ConfigText(config, u"TransferCLSID"), u"33b929f0-f101-4e42-82ae-2d487928cabc");
  EXPECT_EQ(ConfigText(config, u"TransferEnumCLSID"), u"32cc773e-644c-4ec9-b5f5-68e33af5dd8e");
  EXPECT_EQ(ConfigText(config, u"Custom"), u"kept");
  EXPECT_EQ(ConfigText(config, u"PnPID"), PnpId("p1"));
  EXPECT_EQ(AcceptedTypes(transfer), kPhoneTypes);  // the host's list at Init is not used
  std::vector<std::u16string> published;
  for (const CStringW& s : CKVariant::VariantToStringVector(
           kp::zhost::GetValueById(kp::zhost::Properties(config), u"AcceptedTypes", ZNS_TRANSFER_CONFIG)))
    published.emplace_back(s.View());
  EXPECT_EQ(published, kPhoneTypes);

  CComQIPtr<IZTransferInfo> info(transfer);
  CComBSTR name, type, uid;
  EXPECT_EQ(info->get_Name(&name), S_OK);
  EXPECT_EQ(info->get_Type(&type), S_OK);
  EXPECT_EQ(info->get_UID(&uid), S_OK);
  EXPECT_EQ(Text(name), u"Test Phone");
  EXPECT_EQ(Text(type), u"storage");
  EXPECT_EQ(Text(uid), u"SN42-mtp");
  CComQIPtr<IZMTPTransferInit> init(transfer);
  CComBSTR pnp;
  EXPECT_EQ(init->GetDevicePnPID(&pnp), S_OK);
  EXPECT_EQ(Text(pnp), PnpId("p1"));  // the phone's own id, not the one given
}

TEST_F(TransferInit, TheMergedConfigurationIsTheObjectsOwnItem) {
  SetConfig(config_, u"Manufacturer", CComVariant(u"Host's"));
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
  const uint64_t streams = Calls("GetStream");
  CComPtr<IZItem> first = Configuration(transfer);
  ASSERT_TRUE(first);
  EXPECT_EQ(Calls("GetStream"), streams + 2);  // icon and branding art, read once
  // The phone's values replace the host's; storages come numbered and counted.
  EXPECT_EQ(ConfigText(first, u"Manufacturer"), u"Simulated");
  EXPECT_EQ(ConfigText(first, u"FriendlyName", ZNS_TRANSFER_MTP), u"Test Phone");
  EXPECT_EQ(ConfigText(first, u"StorageName"), u"Internal");
  EXPECT_EQ(ConfigText(first, u"StorageName (2)"), u"Card");
  EXPECT_EQ(kp::zhost::GetValueById(kp::zhost::Properties(first), u"DeviceIcon", ZNS_TRANSFER_MTP).vt,
            VT_ARRAY | VT_UI1);

  // What the host writes into it stays for the next call; the art is not read again.
  SetConfig(first, u"HostNote", CComVariant(u"mine"));
  CComPtr<IZItem> second = Configuration(transfer);
  EXPECT_TRUE(second.IsEqualObject(first));
  EXPECT_EQ(ConfigText(second, u"HostNote"), u"mine");
  EXPECT_EQ(Calls("GetStream"), streams + 2);
  EXPECT_EQ(kp::zhost::GetValueById(kp::zhost::Properties(second), u"DeviceBrandingArt", ZNS_TRANSFER_MTP).vt,
            VT_ARRAY | VT_UI1);
}

TEST_F(TransferInit, ArtThatCannotBeReadIsLeftOutAndNotAskedForAgain) {
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
  F().Force({"GetStream", u"DEVICE", {}, E_FAIL, false});
  const uint64_t streams = Calls("GetStream");
  CComPtr<IZItem> config = Configuration(transfer);
  ASSERT_TRUE(config);
  EXPECT_FALSE(kp::zhost::HasValueById(kp::zhost::Properties(config), u"DeviceIcon", ZNS_TRANSFER_MTP));
  Configuration(transfer);
  EXPECT_EQ(Calls("GetStream"), streams + 2);
}

TEST_F(TransferInit, WithoutAPhoneUntilOneIsAttached) {
  SetConfig(config_, u"ClientName", CComVariant(u"Tester"));
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(nullptr, config_, CComBSTR(u"pnp-given")), S_OK);

  CComQIPtr<IZTransferInfo> info(transfer);
  CComBSTR name;
  EXPECT_EQ(ComErrorCode(info->get_Name(&name)), KERR_NOT_INITIALIZED.code);
  CComPtr<IZItem> config;
  EXPECT_EQ(ComErrorCode(info->get_Configuration(&config)), KERR_NOT_INITIALIZED.code);
  CComVariant types;
  EXPECT_EQ(ComErrorCode(info->get_AcceptedTypes(&types)), KERR_NOT_INITIALIZED.code);

  CComQIPtr<IZMTPTransferInit> init(transfer);
  CComBSTR pnp;
  EXPECT_EQ(init->GetDevicePnPID(&pnp), S_OK);
  EXPECT_EQ(Text(pnp), u"pnp-given");
  CComPtr<IUnknown> device;
  EXPECT_EQ(init->GetPortableDevice(&device), S_OK);
  EXPECT_FALSE(device);
  CComPtr<IUnknown> values;
  ASSERT_EQ(init->GetPortableDeviceValues(&values), S_OK);
  CComQIPtr<IPortableDeviceValues> client(values);
  ASSERT_TRUE(client);
  LPWSTR clientName = nullptr;
  EXPECT_EQ(client->GetStringValue(WPD_CLIENT_NAME, &clientName), S_OK);
  EXPECT_EQ(Take(clientName), u"Tester");

  // NULL keeps the path without a phone: still nothing but the configuration and the id.
  EXPECT_EQ(init->SetPortableDevice(nullptr), S_OK);
  EXPECT_EQ(ComErrorCode(info->get_Name(&name)), KERR_NOT_INITIALIZED.code);

  ASSERT_EQ(init->SetPortableDevice(device_), S_OK);
  EXPECT_EQ(info->get_Name(&name), S_OK);
  EXPECT_EQ(Text(name), u"Test Phone");
  pnp.Empty();
  EXPECT_EQ(init->GetDevicePnPID(&pnp), S_OK);
  EXPECT_EQ(Text(pnp), PnpId("p1"));
  EXPECT_EQ(init->GetPortableDevice(&device), S_OK);
  EXPECT_TRUE(device.IsEqualObject(device_));
  EXPECT_EQ(AcceptedTypes(transfer), kPhoneTypes);

  EXPECT_EQ(ComErrorCode(init->GetDevicePnPID(nullptr)), static_cast<LONG>(E_POINTER));
  EXPECT_EQ(ComErrorCode(init->GetPortableDevice(nullptr)), static_cast<LONG>(E_POINTER));
  EXPECT_EQ(ComErrorCode(init->GetPortableDeviceValues(nullptr)), static_cast<LONG>(E_POINTER));
}

TEST_F(TransferInit, BadArgumentsAndConfigurations) {
  const CComVariant notXml(u"<propertysets><objectpropertyset");
  struct Case {
    const char* what;
    bool withDevice;
    bool withConfig;
    const char16_t* key;  // set on the configuration, in the MTP namespace
    CComVariant value;
    LONG code;  // 0: Init succeeds
  } cases[] = {
      {"no phone, no configuration", false, false, nullptr, {}, static_cast<LONG>(E_POINTER)},
      {"a phone, no configuration", true, false, nullptr, {}, KERR_INVALID_PARAMETER.code},
      {"replacing XML that does not parse", true, true, MTP_CONFIG_PROPERTY_CONFIGXML, notXml,
       ZERR_READ_CUSTOM_PROPERTIES.code},
      {"empty replacing XML", true, true, MTP_CONFIG_PROPERTY_CONFIGXML, CComVariant(u""),
       ZERR_READ_CUSTOM_PROPERTIES.code},
      {"extending XML that does not parse", true, true, MTP_CONFIG_PROPERTY_EXTENDCONFIGXML, notXml, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> config = NewItem();
    if (c.key) SetConfig(config, c.key, c.value, ZNS_TRANSFER_MTP);
    CComPtr<IZMTPTransfer> transfer = NewTransfer();
    const HRESULT hr = transfer->Init(c.withDevice ? device_.p : nullptr, c.withConfig ? config.p : nullptr, nullptr);
    EXPECT_EQ(ComErrorCode(hr), c.code);
  }
}

TEST_F(TransferInit, ADeviceArgumentThatIsNoDevice) {
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  EXPECT_EQ(ComErrorCode(transfer->Init(config_, config_, nullptr)), static_cast<LONG>(E_NOINTERFACE));
  CComQIPtr<IZMTPTransferInit> init(transfer);
  EXPECT_EQ(ComErrorCode(init->SetPortableDevice(config_)), static_cast<LONG>(E_NOINTERFACE));
}

TEST_F(TransferInit, PropertySetsReplacedOrExtendedByTheHost) {
  auto set = [](const char* name, const char* pid) {
    return std::string("<propertysets><configurationpropertyset name=\"t\" namespace=\"urn:test:cfg\">"
                       "<property WPDpropertykey_fmtid=\"{26D4979A-E643-4626-9E2B-736DC0C92FDC}\" "
                       "WPDpropertykey_pid=\"") +
           pid + "\" name=\"" + name + "\"/></configurationpropertyset></propertysets>";
  };
  const LONG nsTest = kp::zhost::NamespaceIdFromUri(u"urn:test:cfg");

  CComPtr<IZItem> replacing = NewItem();
  SetConfig(replacing, MTP_CONFIG_PROPERTY_CONFIGXML, CComVariant(set("OnlyModel", "8").c_str()), ZNS_TRANSFER_MTP);
  CComPtr<IZMTPTransfer> replaced = NewTransfer();
  ASSERT_EQ(replaced->Init(device_, replacing, nullptr), S_OK);
  CComPtr<IZItem> config = Configuration(replaced);
  EXPECT_EQ(ConfigText(config, u"OnlyModel", nsTest), u"Phone");
  EXPECT_FALSE(kp::zhost::HasValueById(kp::zhost::Properties(config), u"Manufacturer", ZNS_TRANSFER_CONFIG));

  CComPtr<IZItem> extending = NewItem();
  SetConfig(extending, MTP_CONFIG_PROPERTY_EXTENDCONFIGXML, CComVariant(set("Maker", "7").c_str()),
            ZNS_TRANSFER_MTP);
  CComPtr<IZMTPTransfer> extended = NewTransfer();
  ASSERT_EQ(extended->Init(device_, extending, nullptr), S_OK);
  config = Configuration(extended);
  EXPECT_EQ(ConfigText(config, u"Maker", nsTest), u"Simulated");
  EXPECT_EQ(ConfigText(config, u"Manufacturer"), u"Simulated");  // the built-in rows stay
}

TEST_F(TransferInit, AcceptedTypesTheHostWritesLater) {
  InitTestTransfer();
  CComPtr<IZItem> config = Configuration(transfer_->Unknown());
  struct Case {
    const char* what;
    std::vector<CStringW> types;
    std::vector<std::pair<const char16_t*, bool>> tests;
  } cases[] = {
      {"everything", {u"*"}, {{u"", true}, {u"x/y", true}}},
      {"audio of any kind",
       {u"audio/*"},
       {{u"audio/x-wav", true}, {u"Audio/x-wav", false}, {u"video/mp4", false}, {u"audio", false}}},
      {"exact types", {u"audio/mpeg"}, {{u"audio/mpeg", true}, {u"audio/mpeg3", false}, {u"audio/MPEG", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetConfig(config, u"AcceptedTypes", Strings(c.types));  // marks the item modified
    std::vector<std::u16string> expected;
    for (const CStringW& s : c.types) expected.emplace_back(s.View());
    EXPECT_EQ(AcceptedTypes(transfer_->Unknown()), expected);
    for (const auto& [type, accepted] : c.tests) EXPECT_EQ(transfer_->IsAcceptedType(type), accepted) << kp::Utf16ToUtf8Lossy(type);
  }
  SetConfig(config, u"AcceptedTypes", Strings({}));
  EXPECT_EQ(AcceptedTypes(transfer_->Unknown()), kPhoneTypes);  // an empty list counts as none

  SetConfig(config, u"AcceptedTypes", CComVariant(5));
  HRESULT hr = S_OK;
  AcceptedTypes(transfer_->Unknown(), &hr);
  EXPECT_EQ(ComErrorCode(hr), KERR_INVALID_VARIANT_TYPE.code);
  AcceptedTypes(transfer_->Unknown(), &hr);  // until the host replaces it
  EXPECT_EQ(ComErrorCode(hr), KERR_INVALID_VARIANT_TYPE.code);
  SetConfig(config, u"AcceptedTypes", Strings({u"a/b"}));
  EXPECT_EQ(AcceptedTypes(transfer_->Unknown()), std::vector<std::u16string>{u"a/b"});
}

TEST_F(TransferInit, ContentTypesAndPlaylistItems) {
  InitTestTransfer();
  for (const GUID& type : {WPD_CONTENT_TYPE_FOLDER, WPD_CONTENT_TYPE_IMAGE, WPD_CONTENT_TYPE_DOCUMENT,
                           WPD_CONTENT_TYPE_AUDIO, WPD_CONTENT_TYPE_VIDEO, WPD_CONTENT_TYPE_PLAYLIST,
                           WPD_CONTENT_TYPE_GENERIC_FILE, WPD_CONTENT_TYPE_UNSPECIFIED})
    EXPECT_TRUE(transfer_->IsContentTypeSupportedByTransfer(type));
  EXPECT_FALSE(transfer_->IsContentTypeSupportedByTransfer(WPD_CONTENT_TYPE_CONTACT));
  EXPECT_FALSE(transfer_->IsContentTypeSupportedByTransfer(GUID_NULL));

  struct Case {
    const char16_t* itemType;  // nullptr: no "ItemType" at all
    const char16_t* link;      // "FromGUID" or "ToGUID", or nullptr
    bool playlist;
  } cases[] = {
      {u"AUDIO/MPEGURL", nullptr, true},   {u"audio/mpegurl", u"FromGUID", false},
      {u"", nullptr, true},                {u"", u"ToGUID", false},
      {u"audio/mpeg", nullptr, false},     {u"<abstract audio video playlist>", nullptr, true},
      {u"audio/playlist", nullptr, true},  {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemType ? kp::Utf16ToUtf8Lossy(c.itemType) : "none");
    CComPtr<IZItem> item = NewItem();
    if (c.itemType) SetConfig(item, u"ItemType", CComVariant(c.itemType), ZNS_METADATA);
    if (c.link) kp::zhost::SetValue(kp::zhost::Properties(item), c.link, kNsMetadata, _variant_t(u"{x}"));
    EXPECT_EQ(transfer_->IsPlaylistItem(item), c.playlist);
  }
}

TEST_F(TransferInit, SmallMembersAndInterfaces) {
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
  CComQIPtr<IZTransfer> ops(transfer);
  for (LONG code = 0; code <= 10; ++code) {
    VARIANT_BOOL supported = 2;
    EXPECT_EQ(ops->IsSupported(code, &supported), S_OK);
    const bool expected = code == 1 || code == 3 || code == 4 || code == 6 || code == 7 || code == 9;
    EXPECT_EQ(supported, expected ? VARIANT_TRUE : VARIANT_FALSE) << code;
  }
  EXPECT_EQ(ops->IgnoredRequest(7), S_OK);
  EXPECT_EQ(ops->UnsupportedRequest(1, 2, 3, 4, 5), E_NOTIMPL);
  EXPECT_EQ(ops->WaitForObjectLock(0), S_OK);
  EXPECT_EQ(ops->Abort(CComVariant()), S_OK);  // nothing runs

  CComPtr<IUnknown> none;
  EXPECT_EQ(transfer->QueryInterface(IID_IPortableDeviceEventCallback, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  EXPECT_EQ(transfer->QueryInterface(IID_IPortableDevicePropertiesBulkCallback, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  CComPtr<IDispatch> dispatch;
  EXPECT_EQ(transfer->QueryInterface(&dispatch), S_OK);
  EXPECT_TRUE(dispatch.IsEqualObject(transfer));

  CComQIPtr<ISupportErrorInfo> errors(transfer);
  for (const IID& iid : {IID_IZMTPTransfer, IID_IZTransferInfo, IID_IZTransfer,
                         IID_IPortableDevicePropertiesBulkCallback, IID_IPortableDeviceEventCallback, IID_IZEventControl})
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(iid), S_OK);
  for (const IID& iid : {IID_IUnknown, IID_IZMTPTransferInit, IID_IDispatch})
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(iid), S_FALSE);

  CComPtr<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(CLSID__ZInnerMTPCallback, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  CComQIPtr<ISupportErrorInfo> innerErrors(inner);
  for (const IID& iid : {IID__IZInnerMTPCallback, IID_IPortableDeviceEventCallback,
                         IID_IPortableDevicePropertiesBulkCallback})
    EXPECT_EQ(innerErrors->InterfaceSupportsErrorInfo(iid), S_OK);
  EXPECT_EQ(innerErrors->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  // Without a transfer object behind it, every callback does nothing.
  CComQIPtr<IPortableDeviceEventCallback> events(inner);
  EXPECT_EQ(events->OnEvent(nullptr), S_OK);
  CComQIPtr<IPortableDevicePropertiesBulkCallback> bulk(inner);
  EXPECT_EQ(bulk->OnStart(GUID_NULL), S_OK);
  EXPECT_EQ(bulk->OnEnd(GUID_NULL, S_OK), S_OK);
}

TEST_F(TransferInit, InitThroughIDispatch) {
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  CComQIPtr<IDispatch> dispatch(transfer);
  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  LPOLESTR name = const_cast<LPOLESTR>(u"Init");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  CComVariant args[3] = {CComVariant(u"pnp"), CComVariant(static_cast<IUnknown*>(config_)),
                         CComVariant(static_cast<IUnknown*>(device_))};  // last argument first
  DISPPARAMS params{args, nullptr, 3, 0};
  ASSERT_EQ(dispatch->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  CComBSTR uid;
  EXPECT_EQ(As<IZTransferInfo>(transfer)->get_UID(&uid), S_OK);
  EXPECT_EQ(Text(uid), u"SN42-mtp");
}

TEST_F(TransferInit, WithoutItsInnerCallbackTheObjectIsNotMade) {
  ASSERT_EQ(CoRevokeClassObject(classCookie_), S_OK);
  classCookie_ = 0;
  CComPtr<IUnknown> transfer;
  const HRESULT hr = CZMTPTransfer::_CreatorClass::CreateInstance(nullptr, IID_IUnknown,
                                                                  reinterpret_cast<void**>(&transfer));
  EXPECT_EQ(ComErrorCode(hr), static_cast<LONG>(REGDB_E_CLASSNOTREG));
  EXPECT_FALSE(transfer);
}

TEST_F(TransferInit, FlushEventsPassesItsTimeOut) {
  CComPtr<IZMTPTransfer> transfer = NewTransfer();
  ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
  CComQIPtr<IZEventControl> control(transfer);
  kp::zhost::testing::StartRecordingDispatcherCalls();
  VARIANT_BOOL done = VARIANT_FALSE;
  EXPECT_EQ(control->FlushEvents(CComVariant(u"soon"), &done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  EXPECT_EQ(control->FlushEvents(CComVariant(250), &done), S_OK);
  std::vector<CComVariant> timeouts;
  for (const auto& call : kp::zhost::testing::RecordedDispatcherCalls())
    if (call.method == kp::zhost::testing::DispatcherMethod::FlushEvents) timeouts.push_back(call.argument);
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_TRUE(CKVariant::IsMissing(timeouts[0]));  // -1: the dispatcher's own time-out
  EXPECT_EQ(CKVariant::ToInt(timeouts[1]), 250);
}

}  // namespace
}  // namespace ztest
