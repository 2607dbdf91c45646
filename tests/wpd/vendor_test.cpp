// Vendor operations through the MTP extension commands of SendCommand.
#include "comfixture.h"

namespace kp::wpdsim::test {
namespace {

struct Reply {
  std::vector<uint8_t> data;
  ULONG response = 0;
  ULONG anchor = 0;
  bool more = false;
};

class WpdVendor : public WpdTest {
 protected:
  IPortableDeviceValuesPtr Send(const PROPERTYKEY& command, IPortableDeviceValues* params) {
    params->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, command.fmtid);
    params->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, command.pid);
    IPortableDeviceValuesPtr results;
    EXPECT_EQ(device_->SendCommand(0, params, &results), S_OK);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(results->GetErrorValue(WPD_PROPERTY_COMMON_HRESULT, &hr), S_OK);
    EXPECT_EQ(hr, S_OK);
    return results;
  }
  // Execute, read all the data, end: the three steps a client makes.
  Reply Run(uint16_t op, ULONG anchor, ULONG offset, ULONG maxBytes) {
    Reply r;
    auto params = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    params->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, op);
    auto p = Create<IPortableDevicePropVariantCollectionPtr>(CLSID_PortableDevicePropVariantCollection);
    for (ULONG v : {anchor, offset, maxBytes}) {
      PROPVARIANT pv{};
      pv.vt = VT_UI4;
      pv.ulVal = v;
      p->Add(&pv);
    }
    params->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, p);
    auto results = Send(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, params);
    LPWSTR ctx = nullptr;
    ULONG total = 0;
    EXPECT_EQ(results->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &ctx), S_OK);
    EXPECT_EQ(results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, &total), S_OK);
    std::u16string context = Take(ctx);
    if (total > 0) {
      params->Clear();
      std::vector<BYTE> buf(total);
      params->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context.c_str());
      params->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, buf.data(), total);
      params->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, total);
      results = Send(WPD_COMMAND_MTP_EXT_READ_DATA, params);
      BYTE* data = nullptr;
      DWORD size = 0;
      EXPECT_EQ(results->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &data, &size), S_OK);
      r.data.assign(data, data + size);
      CoTaskMemFree(data);
    }
    params->Clear();
    params->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context.c_str());
    results = Send(WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER, params);
    EXPECT_EQ(results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, &r.response), S_OK);
    IPortableDevicePropVariantCollectionPtr rp;
    EXPECT_EQ(results->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, &rp), S_OK);
    PROPVARIANT a, m;
    rp->GetAt(0, &a);
    rp->GetAt(1, &m);
    r.anchor = a.ulVal;
    r.more = m.ulVal != 0;
    return r;
  }
  // The three steps with their outcome each: SendCommand's failure, else the command's own
  // WPD_PROPERTY_COMMON_HRESULT.
  std::vector<HRESULT> Phases(uint16_t op) {
    std::vector<HRESULT> out;
    std::u16string context;
    for (const PROPERTYKEY& command : {WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ,
                                       WPD_COMMAND_MTP_EXT_READ_DATA, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER}) {
      auto params = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
      params->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, command.fmtid);
      params->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, command.pid);
      params->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, op);
      params->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context.c_str());
      params->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, 0x10000);
      IPortableDeviceValuesPtr results;
      HRESULT hr = device_->SendCommand(0, params, &results);
      if (SUCCEEDED(hr) && FAILED(results->GetErrorValue(WPD_PROPERTY_COMMON_HRESULT, &hr))) hr = E_UNEXPECTED;
      LPWSTR ctx = nullptr;
      if (SUCCEEDED(hr) && command == WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ &&
          SUCCEEDED(results->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &ctx)))
        context = Take(ctx);
      out.push_back(hr);
    }
    return out;
  }
  static uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
  }
};

TEST_F(WpdVendor, ChangedObjectsPageUntilDone) {
  Reply start = Run(kOpChangedObjects, 0, 0, 0x10000);
  ASSERT_EQ(start.response, 0x2001u);
  ASSERT_FALSE(start.more);
  for (int i = 0; i < 5; ++i) Folder(storage_, u"F" + kp::Utf8ToUtf16Lossy(std::to_string(i)));

  // Two entries a page: 8 bytes of counts and 2 x 16 bytes.
  uint32_t offset = 0, seen = 0, anchor = start.anchor;
  Reply r;
  do {
    r = Run(kOpChangedObjects, anchor, offset, 8 + 32);
    ASSERT_EQ(r.response, 0x2001u);
    uint32_t changed = U32(r.data, 0);
    ASSERT_EQ(r.data.size(), 8 + 16u * changed);
    EXPECT_EQ(U32(r.data, 4 + 16 * changed), 0u);  // nothing deleted
    offset += changed;
    seen += changed;
    if (r.more) {
      EXPECT_EQ(r.anchor, anchor);  // unchanged while more follows
    }
  } while (r.more);
  EXPECT_EQ(seen, 5u);
  EXPECT_GT(r.anchor, anchor);
  Reply after = Run(kOpChangedObjects, r.anchor, 0, 0x10000);
  EXPECT_EQ(U32(after.data, 0), 0u);
}

TEST_F(WpdVendor, EachPhaseFailsAsScripted) {
  const HRESULT failure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  ASSERT_EQ(Phases(kOpChangedObjects), (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  const struct {
    PROPERTYKEY phase;
    std::vector<HRESULT> expected;
  } cases[] = {
      // Without an executed command the later phases have no transfer context.
      {WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, {failure, E_INVALIDARG, E_INVALIDARG}},
      {WPD_COMMAND_MTP_EXT_READ_DATA, {S_OK, failure, S_OK}},
      {WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER, {S_OK, S_OK, failure}},
  };
  for (const auto& c : cases) {
    F().ScriptCommandResult(c.phase, failure);  // once
    EXPECT_EQ(Phases(kOpChangedObjects), c.expected) << c.phase.pid;
    EXPECT_EQ(Phases(kOpChangedObjects), (std::vector<HRESULT>{S_OK, S_OK, S_OK})) << c.phase.pid;
  }
  F().ScriptCommandResult(WPD_COMMAND_MTP_EXT_READ_DATA, failure, true);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Phases(kOpChangedObjects)[1], failure);
  F().Reset();

  // SendCommand itself failing in one phase: a forced result keyed by the command.
  F().Force({"SendCommand", u"", WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER, E_ACCESSDENIED, false});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Phases(kOpAcquiredObjects), (std::vector<HRESULT>{S_OK, S_OK, E_ACCESSDENIED}));
}

TEST_F(WpdVendor, ScriptedRepliesPassThrough) {
  F().ScriptVendorReply(kOpAcquiredObjects, {0x2001, {0xFF, 0xFF}, 77, true, false});
  Reply r = Run(kOpAcquiredObjects, 5, 0, 0x10000);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(r.anchor, 77u);
  EXPECT_TRUE(r.more);
  F().ScriptVendorReply(kOpAcquiredObjects, {0x2002, {}, 0, false, false});
  EXPECT_EQ(Run(kOpAcquiredObjects, 5, 0, 0x10000).response, 0x2002u);

  // An unknown transfer context is the command's failure, not SendCommand's.
  auto params = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  params->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.fmtid);
  params->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.pid);
  params->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, u"{nothing}");
  IPortableDeviceValuesPtr results;
  ASSERT_EQ(device_->SendCommand(0, params, &results), S_OK);
  HRESULT hr = S_OK;
  results->GetErrorValue(WPD_PROPERTY_COMMON_HRESULT, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

}  // namespace
}  // namespace kp::wpdsim::test
