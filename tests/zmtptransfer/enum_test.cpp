// The device enumerator handing out transfer objects, created by class id from the built
// module as a host creates it.
#include <optional>

#include <platform/wpd/testing/wpdtesting.h>
#include <platform/wpd/wpdconstants.h>

#include <kutilitylib/klogging.h>
#include <kutilitylib/kregistry.h>

#include "enumfixture.h"
#include "klogcapture.h"

namespace ztest {
namespace {

class EnumTransfers : public EnumTest {
 protected:
  void SetUp() override {
    EnumTest::SetUp();
    MakePhone("p1");
    MakePhone("p2");
    p1_ = PnpIdOf("p1");
    p2_ = PnpIdOf("p2");
    enum_ = CreateEnum();
    ASSERT_TRUE(enum_);
  }
  void TearDown() override {
    enum_.Release();
    EnumTest::TearDown();
  }

  // GetTransfers with the configuration; the PnP ids the objects were initialised with, in
  // list order, after checking each Init against the object and configuration.
  std::vector<std::u16string> Handed(IUnknown* config, HRESULT expected = S_OK) {
    CComPtr<IZEnum> list;
    EXPECT_EQ(enum_->GetTransfers(config, &list), expected);
    if (FAILED(expected)) {
      EXPECT_EQ(list, nullptr);
      return {};
    }
    return Check(list, config, true);
  }
  std::vector<std::u16string> Check(IZEnum* list, IUnknown* config, bool opened) {
    std::vector<std::u16string> ids;
    if (!list) {
      ADD_FAILURE() << "no list";
      return ids;
    }
    std::vector<IZMTPTransfer*> transfers = Transfers(list);
    std::vector<SInitCall> calls = InitLog::Take();
    EXPECT_EQ(transfers.size(), calls.size());
    for (size_t i = 0; i < transfers.size() && i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].transfer, transfers[i]);
      EXPECT_EQ(calls[i].config, static_cast<const IZItem*>(CComQIPtr<IZItem>(config).p));
      EXPECT_EQ(calls[i].hasDevice, opened);
      if (opened) {
        EXPECT_EQ(calls[i].devicePnpId, calls[i].pnpId);
      }
      ids.push_back(calls[i].pnpId);
    }
    return ids;
  }

  std::u16string p1_, p2_;
  CComPtr<IZTransferEnum> enum_;
};

TEST_F(EnumTransfers, OneOpenedTransferPerPhoneInWpdOrder) {
  IZItemPtr config = Config();
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p1_, p2_}));
  // Every request refreshes the list: a phone that went away is no longer handed out.
  ASSERT_EQ(kp::wpdsim::SetPlugged("p1", false), S_OK);
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p2_}));
  ASSERT_EQ(kp::wpdsim::SetPlugged("p1", true), S_OK);
  MakePhone("p0");
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{PnpIdOf("p0"), p1_, p2_}));
}

TEST_F(EnumTransfers, ConfigurationSelectsWhatIsHandedOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, _variant_t>> values;
    std::vector<int> expected;  // 1: p1, 2: p2
  };
  const Case cases[] = {
      {"no selection", {}, {1, 2}},
      {"PnP id of the second phone", {{u"PnPID", _variant_t(p2_.c_str())}}, {2}},
      {"PnP id of no present phone", {{u"PnPID", _variant_t(u"\\\\?\\nothing#here")}}, {}},
      {"PnP id in other case", {{u"PnPID", _variant_t(kp::ToUpperAscii(p1_).c_str())}}, {}},
      {"type storage", {{u"TransferType", _variant_t(u"storage")}}, {1, 2}},
      {"type Storage", {{u"TransferType", _variant_t(u"Storage")}}, {}},
      {"type empty", {{u"TransferType", _variant_t(u"")}}, {1, 2}},
      {"the transfer class as the transfer object publishes it",
       {{u"TransferCLSID", _variant_t(u"33b929f0-f101-4e42-82ae-2d487928cabc")}},
       {1, 2}},
      {"the transfer class braced", {{u"TransferCLSID", _variant_t(u"{33B929F0-F101-4E42-82AE-2D487928CABC}")}}, {1, 2}},
      {"another class", {{u"TransferCLSID", _variant_t(kEnumClsidText)}}, {}},
      {"all of them", {{u"TransferType", _variant_t(u"storage")},
                       {u"TransferCLSID", _variant_t(u"33b929f0-f101-4e42-82ae-2d487928cabc")},
                       {u"PnPID", _variant_t(p1_.c_str())}},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IZItemPtr config = kp::zhost::NewItem();
    for (const auto& [name, value] : c.values)
      kp::zhost::SetValueById(kp::zhost::Properties(config), name, ZNS_TRANSFER_CONFIG, value);
    std::vector<std::u16string> expected;
    for (int n : c.expected) expected.push_back(n == 1 ? p1_ : p2_);
    EXPECT_EQ(Handed(config), expected);
  }
}

TEST_F(EnumTransfers, WhatIsNotAnItemGetsAnEmptyList) {
  // Without an item the transfer objects refuse Init: each is skipped, the call succeeds.
  EXPECT_TRUE(Handed(nullptr).empty());
  IZEnumPtr notAnItem = kp::zhost::NewEnum();
  EXPECT_TRUE(Handed(notAnItem).empty());
  // A class id that is no class id is an error of the call.
  IZItemPtr bad = Config({{u"TransferCLSID", _variant_t(u"not a class id")}});
  Handed(bad, E_ERRORXML);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IZTransferEnum);
  CComBSTR source;
  info->GetSource(&source);
  EXPECT_EQ(source.View(), u"ZMTPTransfer.ZMTPTransferEnum.1");
}

TEST_F(EnumTransfers, OptionsOfGetTransfers2) {
  CComQIPtr<IZTransferEnum2> enum2(enum_);
  ASSERT_TRUE(enum2);
  struct Case {
    const char* what;
    _variant_t options;
    bool opened;
  };
  _variant_t missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  _variant_t wide;
  wide.vt = VT_I8;
  wide.llVal = 0x100000002ll;  // only the low 32 bits count
  _variant_t byteTwo;
  byteTwo.vt = VT_UI1;
  byteTwo.bVal = 2;
  const Case cases[] = {
      {"VT_I4 2", _variant_t(LONG{2}), false},
      {"VT_UI1 2", byteTwo, false},
      {"VT_I8 with 2 in its low bits", wide, false},
      {"VT_I4 6", _variant_t(LONG{6}), false},
      {"VT_I4 0", _variant_t(LONG{0}), true},
      {"VT_I4 1", _variant_t(LONG{1}), true},
      {"the digit 2 as text", _variant_t(u"2"), true},
      {"missing", missing, true},
  };
  IZItemPtr config = Config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZEnum> list;
    ASSERT_EQ(enum2->GetTransfers2(config, c.options, &list), S_OK);
    EXPECT_EQ(Check(list, config, c.opened), (std::vector<std::u16string>{p1_, p2_}));
  }
  EXPECT_EQ(enum2->IgnoredEnumRequest(1, 2, 3, 4), S_OK);
  EXPECT_EQ(enum2->GetTransfers2(config, _variant_t(LONG{2}), nullptr), E_POINTER);
  EXPECT_EQ(enum_->GetTransfers(config, nullptr), E_POINTER);
}

TEST_F(EnumTransfers, PhonesThatDoNotOpenOrCannotBeRead) {
  IZItemPtr config = Config();
  // Refused for writing, the phone is opened again for reading only and listed.
  auto p1 = kp::wpdsim::Faults::For("p1");
  p1->EnableTrace(true);
  p1->Force({"Open", {}, std::nullopt, E_ACCESSDENIED, true});
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p1_, p2_}));
  bool readOnlyRetry = false;
  for (const kp::wpdsim::TraceEntry& t : p1->Trace())
    for (const PROPERTYKEY& key : t.keys) readOnlyRetry |= t.method == "Open" && key == WPD_CLIENT_DESIRED_ACCESS;
  EXPECT_TRUE(readOnlyRetry);

  // A phone whose protocol cannot be read is not an MTP phone; the other one still is.
  kp::wpdsim::Faults::For("p1")->Force({"GetValues", WPD_DEVICE_OBJECT_ID, WPD_DEVICE_PROTOCOL, E_FAIL, false});
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p2_}));
  kp::wpdsim::Faults::ResetAll();

  // Listed, but refusing the open that hands it out: skipped without an error.
  kp::wpdsim::Faults::For("p2")->DisconnectAt("Open", 2, false);
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p1_}));
  kp::wpdsim::Faults::ResetAll();

  // A phone that does not open at all is neither listed nor handed out unopened.
  kp::wpdsim::Faults::For("p1")->Force({"Open", {}, std::nullopt, E_FAIL, false});
  CComPtr<IZEnum> list;
  ASSERT_EQ(CComQIPtr<IZTransferEnum2>(enum_)->GetTransfers2(config, _variant_t(LONG{2}), &list), S_OK);
  EXPECT_EQ(Check(list, config, false), (std::vector<std::u16string>{p2_}));
}

TEST_F(EnumTransfers, DevicesThatAreNotMtpAndAMachineWithoutWpd) {
  kp::wpdsim::PhoneSpec camera;
  camera.name = "camera";
  camera.serial = u"SN-camera";
  camera.protocol = u"PTP: 1.0";
  ASSERT_EQ(kp::wpdsim::CreatePhone(camera), S_OK);
  IZItemPtr config = Config();
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p1_, p2_}));

  // Without WPD the enumerator is still made and hands out nothing; once WPD is there again
  // the next request finds the phones.
  enum_.Release();
  CoFreeUnusedLibraries();
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceManager, REGDB_E_CLASSNOTREG);
  enum_ = CreateEnum();
  ASSERT_TRUE(enum_);
  EXPECT_EQ(Handed(config), std::vector<std::u16string>{});
  kp::wpd::RefuseClassCreation(CLSID_PortableDeviceManager, S_OK);
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p1_, p2_}));
}

TEST_F(EnumTransfers, AnUnreadablePhoneIsLoggedAtDebugLevel) {
  // The module reads the log settings when it is loaded anew.
  enum_.Release();
  CoFreeUnusedLibraries();
  ASSERT_FALSE(ModuleLoaded());
  CKRegistry::SetValue(u"HKEY_CURRENT_USER\\Software\\Ostrel\\Logging\\Ostrel Z Platform", u"EventLogLevel",
                       DWORD{KLOG_DEBUG});
  enum_ = CreateEnum();
  kp::wpdsim::Faults::For("p1")->Force({"GetValues", WPD_DEVICE_OBJECT_ID, WPD_DEVICE_PROTOCOL, E_FAIL, false});
  ClearLogCaptures();
  IZItemPtr config = Config();
  EXPECT_EQ(Handed(config), (std::vector<std::u16string>{p2_}));
  bool logged = false;
  for (const std::u16string& text : LoggedTexts())
    logged |= text.find(u"CZMTPTransferEnum::IsMTP") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(EnumTransfers, IsSupportedOnlyForCodeOne) {
  for (LONG code : {0, 1, 2, -1}) {
    VARIANT_BOOL supported = 7;
    EXPECT_EQ(enum_->IsSupported(code, &supported), S_OK);
    EXPECT_EQ(supported, code == 1 ? VARIANT_TRUE : VARIANT_FALSE) << code;
  }
  EXPECT_EQ(enum_->IsSupported(1, nullptr), E_POINTER);
  CComQIPtr<ISupportErrorInfo> support(enum_);
  ASSERT_TRUE(support);
  for (const IID& iid : {IID_IZMTPTransferEnum, IID_IZTransferEnum, IID_IZTransferEnum2})
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  // The COM faces, in the host's view.
  for (const IID& iid : {IID_IZMTPTransferEnum, IID_IDispatch, IID_IZTransferEnum2, IID_IConnectionPointContainer}) {
    CComPtr<IUnknown> face;
    EXPECT_EQ(enum_->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
  }
}

}  // namespace
}  // namespace ztest
