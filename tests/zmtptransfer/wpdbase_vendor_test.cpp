// Raw commands and the MTP vendor operations: the phone's change journal paged through,
// and replies of every shape parsed as the phone lays them out.
#include "devicefixture.h"
#include "scripteddevice.h"

#include <kutilitylib/kcotaskmem.h>

#include <algorithm>
#include <functional>
#include <set>
#include <platform/com/testing/taskmemtesting.h>

namespace ztest {
namespace {

using kp::wpdsim::ScriptedVendorReply;

constexpr DWORD kFailed = 0xFFFFFFFF;

using Request = VendorRequest;

// Bytes of a reply: counts and 16-byte entries, little-endian.
class Reply {
 public:
  Reply& Count(uint32_t n) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return *this;
  }
  // Entry k: 16 bytes that are k's own.
  Reply& Entry(uint8_t k) {
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(k * 16 + i));
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// The text of Entry(k): its bytes as a GUID in memory order, braced and upper case.
std::u16string EntryText(uint8_t k) {
  const std::vector<uint8_t> b = Reply().Entry(k).bytes;
  char text[40];
  snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
           b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return kp::Utf8ToUtf16Lossy(text);
}

std::vector<std::u16string> Texts(const std::vector<CStringW>& list) {
  std::vector<std::u16string> out;
  for (const auto& s : list) out.push_back(s.Str());
  return out;
}

class WPDBaseVendor : public PhoneTest {
 protected:
  // A wrapper on a device that notes every vendor request on its way to the phone.
  void Record() {
    auto* device = new ScriptedDevice(device_, nullptr, nullptr);
    device->onCommand = [this](IPortableDeviceValues* p) {
      Request r;
      if (ReadVendorRequest(p, r)) requests_.push_back(r);
    };
    recording_.Attach(device);
    wpd_.Init(recording_);
  }
  void Script(uint16_t op, const Reply& data, uint32_t anchor, bool more, uint32_t code = 0x2001, bool always = false) {
    F().ScriptVendorReply(op, ScriptedVendorReply{code, data.bytes, anchor, more, always});
  }
  std::vector<Request> requests_;
  CComPtr<IPortableDevice> recording_;
};

// ---- the phone's own journal ----

TEST_F(WPDBaseVendor, ChangedAndDeletedObjectsOverSeveralPages) {
  std::vector<CStringW> changed, deleted;
  const DWORD start = wpd_.GetChangedObjects(changed, deleted, 0);
  ASSERT_NE(start, kFailed);

  // Three pages of 4095 entries at most (0x10000 bytes with two counts).
  std::vector<std::u16string> ids;
  for (int i = 0; i < 8300; ++i) ids.push_back(Folder(storage_, u"F" + kp::Utf8ToUtf16Lossy(std::to_string(i))));
  std::set<std::u16string> expectChanged, expectDeleted;
  for (size_t i = 0; i < ids.size(); ++i) (i % 1000 == 7 ? expectDeleted : expectChanged).insert(Puoid(ids[i]));
  for (size_t i = 7; i < ids.size(); i += 1000) ASSERT_TRUE(wpd_.DeleteObject(ids[i].c_str()));

  Record();
  const DWORD anchor = wpd_.GetChangedObjects(changed, deleted, start);
  ASSERT_NE(anchor, kFailed);
  EXPECT_GT(anchor, start);
  const std::vector<std::u16string> changedTexts = Texts(changed), deletedTexts = Texts(deleted);
  EXPECT_EQ(std::set<std::u16string>(changedTexts.begin(), changedTexts.end()), expectChanged);
  EXPECT_EQ(changedTexts.size(), expectChanged.size());
  EXPECT_EQ(std::set<std::u16string>(deletedTexts.begin(), deletedTexts.end()), expectDeleted);
  // Each page asks from the entries received so far, with the anchor the phone gave.
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_[0].params, (std::vector<ULONG>{start, 0, 0x10000}));
  EXPECT_EQ(requests_[1].params, (std::vector<ULONG>{start, 4095, 0x10000}));
  EXPECT_EQ(requests_[2].params, (std::vector<ULONG>{start, 8190, 0x10000}));

  // Nothing since: no entries, and the anchor stays.
  EXPECT_EQ(wpd_.GetChangedObjects(changed, deleted, anchor), anchor);
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(deleted.empty());
}

TEST_F(WPDBaseVendor, AcquiredObjectsOverSeveralPages) {
  std::vector<CStringW> acquired;
  const DWORD start = wpd_.GetAcquiredObjects(acquired, 0);
  ASSERT_NE(start, kFailed);
  std::set<std::u16string> made;
  AsThePhone([&](kp::wpdsim::Phone& phone) {
    for (int i = 0; i < 4200; ++i) {
      std::u16string id;
      ASSERT_EQ(phone.CreateObject({{WPD_OBJECT_PARENT_ID, kp::wpdsim::Value::Str(storage_)},
                                    {WPD_OBJECT_NAME, kp::wpdsim::Value::Str(u"P" + kp::Utf8ToUtf16Lossy(std::to_string(i)))},
                                    {WPD_OBJECT_CONTENT_TYPE, kp::wpdsim::Value::Guid(WPD_CONTENT_TYPE_FOLDER)}},
                                   id, kp::wpdsim::Origin::Phone),
                S_OK);
      std::vector<PROPERTYKEY> keys{WPD_OBJECT_PERSISTENT_UNIQUE_ID};
      kp::wpdsim::PropertyList out;
      phone.GetProperties(id, &keys, out);
      made.insert(out.at(0).second.AsString());
    }
  });
  Folder(storage_, u"From the PC");  // not acquired

  const DWORD anchor = wpd_.GetAcquiredObjects(acquired, start);
  ASSERT_NE(anchor, kFailed);
  const std::vector<std::u16string> texts = Texts(acquired);
  EXPECT_EQ(texts.size(), made.size());
  EXPECT_EQ(std::set<std::u16string>(texts.begin(), texts.end()), made);
  EXPECT_EQ(wpd_.GetAcquiredObjects(acquired, anchor), anchor);
  EXPECT_TRUE(acquired.empty());
}

// ---- replies of every shape ----

TEST_F(WPDBaseVendor, RepliesAreParsedAsThePhoneLaysThemOut) {
  struct Page {
    Reply data;
    uint32_t anchor;
    bool more;
  };
  struct Case {
    const char* what;
    std::vector<Page> pages;
    std::vector<std::u16string> changed, deleted;
    std::vector<ULONG> offsets;  // of the requests, in order
  };
  Reply big;
  big.Count(300);
  std::vector<std::u16string> bigTexts;
  for (int k = 0; k < 300; ++k) {
    big.Entry(static_cast<uint8_t>(k));
    bigTexts.push_back(EntryText(static_cast<uint8_t>(k)));
  }
  big.Count(0);
  const Case cases[] = {
      {"one of each (40 bytes)", {{Reply().Count(1).Entry(1).Count(1).Entry(2), 9, false}}, {EntryText(1)},
       {EntryText(2)}, {0}},
      {"3 announced, 2 carried", {{Reply().Count(3).Entry(1).Entry(2), 9, false}}, {EntryText(1), EntryText(2)}, {}, {0}},
      {"a count of 4 bytes only", {{Reply().Count(5), 9, false}}, {}, {}, {0}},
      {"no data", {{Reply(), 9, false}}, {}, {}, {0}},
      {"more than 255", {{big, 9, false}}, bigTexts, {}, {0}},
      {"three pages",
       {{Reply().Count(2).Entry(1).Entry(2).Count(1).Entry(3), 5, true},
        {Reply().Count(3).Entry(4).Entry(5).Entry(6), 6, true},
        {Reply().Count(0).Count(1).Entry(7), 9, false}},
       {EntryText(1), EntryText(2), EntryText(4), EntryText(5), EntryText(6)},
       {EntryText(3), EntryText(7)},
       {0, 3, 6}},
      {"the same page again under a new anchor",
       {{Reply().Count(1).Entry(1).Count(0), 5, true},
        {Reply().Count(1).Entry(1).Count(0), 6, true},
        {Reply().Count(1).Entry(1).Count(0), 9, false}},
       {EntryText(1), EntryText(1), EntryText(1)},
       {},
       {0, 1, 2}},
      {"a short page moves by what it announced",
       {{Reply().Count(3).Entry(1).Entry(2), 5, true}, {Reply().Count(1).Entry(3).Count(0), 9, false}},
       {EntryText(1), EntryText(2), EntryText(3)},
       {},
       {0, 3}},
  };
  for (const Case& c : cases) {
    requests_.clear();
    Record();
    for (const Page& p : c.pages) Script(kp::wpdsim::kOpChangedObjects, p.data, p.anchor, p.more);
    std::vector<CStringW> changed{u"stale"}, deleted{u"stale"};
    EXPECT_EQ(wpd_.GetChangedObjects(changed, deleted, 4), 9u) << c.what;
    EXPECT_EQ(Texts(changed), c.changed) << c.what;
    EXPECT_EQ(Texts(deleted), c.deleted) << c.what;
    std::vector<ULONG> offsets, anchors;
    for (const Request& r : requests_) {
      ASSERT_EQ(r.operation, 0x9201u);
      ASSERT_EQ(r.params.size(), 3u);
      anchors.push_back(r.params[0]);
      offsets.push_back(r.params[1]);
      EXPECT_EQ(r.params[2], 0x10000u);
    }
    EXPECT_EQ(offsets, c.offsets) << c.what;
    // The first page is asked from the caller's anchor, the others from the phone's last.
    std::vector<ULONG> expectAnchors{4};
    for (size_t i = 1; i < c.pages.size(); ++i) expectAnchors.push_back(c.pages[i - 1].anchor);
    EXPECT_EQ(anchors, expectAnchors) << c.what;
  }
}

TEST_F(WPDBaseVendor, AcquiredRepliesHoldOneList) {
  Script(kp::wpdsim::kOpAcquiredObjects, Reply().Count(2).Entry(1).Entry(2), 7, true);
  Script(kp::wpdsim::kOpAcquiredObjects, Reply().Count(1).Entry(3), 8, false);
  std::vector<CStringW> acquired;
  EXPECT_EQ(wpd_.GetAcquiredObjects(acquired, 1), 8u);
  EXPECT_EQ(Texts(acquired), (std::vector<std::u16string>{EntryText(1), EntryText(2), EntryText(3)}));
}

TEST_F(WPDBaseVendor, TheTextOfAnEntryIsItsGUIDInMemoryOrder) {
  Reply r;
  r.Count(1);
  for (uint8_t b : {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60, 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9})
    r.bytes.push_back(b);
  Script(kp::wpdsim::kOpAcquiredObjects, r, 1, false);
  std::vector<CStringW> acquired;
  wpd_.GetAcquiredObjects(acquired, 0);
  EXPECT_EQ(Texts(acquired), std::vector<std::u16string>{u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"});
}

// Whatever goes wrong, the lists come back empty and the anchor is the failure value.
TEST_F(WPDBaseVendor, FailedRepliesGiveNoListsAndNoAnchor) {
  Folder(storage_, u"One");
  struct Case {
    const char* what;
    std::function<void()> arm;
  } cases[] = {
      {"response code 0x2002", [&] { Script(kp::wpdsim::kOpChangedObjects, Reply().Count(0).Count(0), 3, false, 0x2002); }},
      {"more for ever, nothing in it",
       [&] { Script(kp::wpdsim::kOpChangedObjects, Reply().Count(0).Count(0), 3, true, 0x2001, true); }},
      {"more for ever, no data", [&] { Script(kp::wpdsim::kOpChangedObjects, Reply(), 3, true, 0x2001, true); }},
      {"the same page for ever",
       [&] { Script(kp::wpdsim::kOpChangedObjects, Reply().Count(1).Entry(1).Count(0), 3, true, 0x2001, true); }},
      {"a count past 32 bits of offset",
       [&] {
         Script(kp::wpdsim::kOpChangedObjects, Reply().Count(0xFFFFFFF0).Entry(1), 3, true);
         Script(kp::wpdsim::kOpChangedObjects, Reply().Count(0x20).Entry(2), 3, false);
       }},
      {"more data than asked for",
       [&] {
         Reply r = Reply().Count(1).Entry(1).Count(0);
         r.bytes.resize(0x10001);
         Script(kp::wpdsim::kOpChangedObjects, r, 3, false);
       }},
      {"the first command fails", [&] { F().Force({"SendCommand", {}, {}, E_FAIL, true}); }},
      {"disconnected before the data is read", [&] { F().DisconnectAt("SendCommand", 2, false); }},
      {"disconnected before the transfer ends", [&] { F().DisconnectAt("SendCommand", 3, false); }},
  };
  for (const Case& c : cases) {
    const uint64_t memory = kp::testing::TaskMemOutstanding();
    c.arm();
    std::vector<CStringW> changed{u"stale"}, deleted{u"stale"};
    EXPECT_EQ(wpd_.GetChangedObjects(changed, deleted, 0), kFailed) << c.what;
    EXPECT_TRUE(changed.empty()) << c.what;
    EXPECT_TRUE(deleted.empty()) << c.what;
    F().Reset();
    EXPECT_EQ(kp::testing::TaskMemOutstanding(), memory) << c.what;
  }
  std::vector<CStringW> acquired{u"stale"};
  F().Force({"SendCommand", {}, {}, E_FAIL, true});
  EXPECT_EQ(wpd_.GetAcquiredObjects(acquired, 0), kFailed);
  EXPECT_TRUE(acquired.empty());
}

TEST_F(WPDBaseVendor, RawCommands) {
  // A command that fails in the phone is an error of its own.
  CComPtr<IPortableDeviceValues> end = NewValues();
  end->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.fmtid);
  end->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.pid);
  end->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, u"{no such transfer}");
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SendCommand(end); }), 1006);
  F().Force({"SendCommand", {}, {}, E_ACCESSDENIED, true});
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SendCommand(end); }), E_ACCESSDENIED);

  // Without data the read step is left out.
  Script(kp::wpdsim::kOpChangedObjects, Reply(), 12, false);
  DWORD anchor = 3, size = 99;
  CKCoTaskMem data;
  const uint64_t before = Calls("SendCommand");
  EXPECT_FALSE(wpd_.DoVendorExtensionCommand(0x9201, 0, anchor, data, size));
  EXPECT_EQ(Calls("SendCommand") - before, 2u);
  EXPECT_EQ(anchor, 12u);
  EXPECT_EQ(size, 0u);

  // The data comes as task memory for the caller to free; a failure leaves none to free.
  F().Reset();
  const uint64_t memory = kp::testing::TaskMemOutstanding();
  Script(kp::wpdsim::kOpAcquiredObjects, Reply().Count(1).Entry(7), 13, true);
  BYTE* bytes = nullptr;
  EXPECT_TRUE(wpd_.DoVendorExtensionCommand(0x9202, 0, anchor, bytes, size));
  EXPECT_EQ(anchor, 13u);
  ASSERT_EQ(size, 20u);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), Reply().Count(1).Entry(7).bytes);
  CoTaskMemFree(bytes);
  Script(kp::wpdsim::kOpAcquiredObjects, Reply().Count(1).Entry(7), 14, false);
  F().ScriptCommandResult(WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER, E_FAIL);
  bytes = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.DoVendorExtensionCommand(0x9202, 0, anchor, bytes, size); }), 1006);
  EXPECT_FALSE(bytes);
  EXPECT_EQ(anchor, 13u);
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), memory);

  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SendCommand(end); }), 59002);
}

}  // namespace
}  // namespace ztest
