#include "phonefixture.h"

namespace kp::wpdsim::test {

class JournalTest : public PhoneTest {
 protected:
  // Parses one reply into PUOID lists; lists[1] stays empty for 0x9202.
  static std::vector<std::vector<std::u16string>> Parse(const VendorReply& r, bool twoLists) {
    std::vector<std::vector<std::u16string>> lists(2);
    size_t pos = 0;
    for (int l = 0; l < (twoLists ? 2 : 1); ++l) {
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n |= uint32_t{r.data.at(pos + i)} << (8 * i);
      pos += 4;
      for (uint32_t k = 0; k < n; ++k, pos += 16) {
        const uint8_t* b = &r.data.at(pos);
        GUID g{uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24,
               static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8),
               {b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]}};
        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string s = u"{";
        auto hex = [&s](uint64_t v, int d) {
          for (int i = d - 1; i >= 0; --i) s.push_back(kHex[(v >> (4 * i)) & 0xF]);
        };
        hex(g.Data1, 8), s += u'-', hex(g.Data2, 4), s += u'-', hex(g.Data3, 4), s += u'-';
        hex(g.Data4[0], 2), hex(g.Data4[1], 2), s += u'-';
        for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
        s += u'}';
        lists[l].push_back(s);
      }
    }
    EXPECT_EQ(pos, r.data.size());
    return lists;
  }
  std::u16string Puoid(const std::u16string& id) { return Str(id, WPD_OBJECT_PERSISTENT_UNIQUE_ID); }
};

TEST_F(JournalTest, ChangedAndDeletedSinceAnAnchor) {
  Folder(storage_, u"A");
  std::u16string b = Folder(storage_, u"B"), c = Folder(storage_, u"C");
  std::u16string pb = Puoid(b), pc = Puoid(c);
  uint32_t anchor = phone_->JournalHead();
  PropertyList res;
  ASSERT_EQ(phone_->SetProperties(c, {{WPD_OBJECT_NAME, Value::Str(u"C2")}}, res), S_OK);
  ASSERT_EQ(phone_->Delete(b, false), S_OK);
  std::u16string d = Folder(storage_, u"D");
  ASSERT_EQ(phone_->SetProperties(c, {{WPD_OBJECT_NAME, Value::Str(u"C3")}}, res), S_OK);

  VendorReply r = phone_->VendorOperation(kOpChangedObjects, anchor, 0, 0x10000);
  EXPECT_EQ(r.responseCode, 0x2001u);
  EXPECT_FALSE(r.more);
  EXPECT_EQ(r.newAnchor, phone_->JournalHead());
  auto lists = Parse(r, true);
  EXPECT_EQ(lists[0], (std::vector<std::u16string>{pc, Puoid(d)}));  // each once, first change first
  EXPECT_EQ(lists[1], std::vector<std::u16string>{pb});

  VendorReply none = phone_->VendorOperation(kOpChangedObjects, r.newAnchor, 0, 0x10000);
  EXPECT_EQ(none.data, (std::vector<uint8_t>(8, 0)));
  EXPECT_EQ(none.newAnchor, r.newAnchor);
}

TEST_F(JournalTest, PagingKeepsAnchorUntilTheLastPage) {
  // Pages of two entries: 8 header bytes + 2 * 16.
  const uint32_t maxBytes = 8 + 2 * 16 + 15;
  uint32_t anchor = phone_->JournalHead();
  std::vector<std::u16string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(Puoid(Folder(storage_, u"F" + std::u16string(1, u'0' + i))));
  std::vector<std::u16string> seen;
  uint32_t offset = 0, a = anchor;
  int passes = 0;
  for (bool more = true; more; ++passes) {
    VendorReply r = phone_->VendorOperation(kOpChangedObjects, a, offset, maxBytes);
    ASSERT_EQ(r.responseCode, 0x2001u);
    ASSERT_LE(r.data.size(), maxBytes);
    auto lists = Parse(r, true);
    seen.insert(seen.end(), lists[0].begin(), lists[0].end());
    offset += static_cast<uint32_t>(lists[0].size() + lists[1].size());
    more = r.more;
    if (more) {
      EXPECT_EQ(r.newAnchor, anchor);
      if (passes == 0) Folder(storage_, u"Late");  // appended between passes: nothing is skipped
    }
    a = r.newAnchor;
  }
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
  EXPECT_EQ(a, phone_->JournalHead());
}

TEST_F(JournalTest, PagesOfOneEntryListEveryEntryOnce) {
  const uint32_t anchor = phone_->JournalHead();
  std::vector<std::u16string> expected;
  for (int i = 0; i < 300; ++i) expected.push_back(Puoid(Folder(storage_, kp::Utf8ToUtf16Lossy(std::to_string(i)))));
  // A resource set is a change of its object.
  ASSERT_EQ(phone_->SetResource(storage_, WPD_RESOURCE_ICON, {1, 2, 3}), S_OK);
  expected.push_back(Puoid(storage_));
  std::vector<std::u16string> seen;
  for (uint32_t offset = 0;; ++offset) {
    VendorReply r = phone_->VendorOperation(kOpChangedObjects, anchor, offset, 8 + 16);
    ASSERT_EQ(r.responseCode, kResponseOk);
    auto lists = Parse(r, true);
    ASSERT_EQ(lists[0].size(), 1u);
    seen.push_back(lists[0][0]);
    if (!r.more) {
      EXPECT_EQ(r.newAnchor, phone_->JournalHead());
      break;
    }
    EXPECT_EQ(r.newAnchor, anchor);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(JournalTest, AcquiredMeansCreatedOnThePhone) {
  uint32_t anchor = phone_->JournalHead();
  std::u16string pc = Folder(storage_, u"FromPc"), mine;
  ASSERT_EQ(phone_->CreateObject(Props(storage_, u"OnPhone", WPD_CONTENT_TYPE_FOLDER), mine, Origin::Phone), S_OK);
  VendorReply r = phone_->VendorOperation(kOpAcquiredObjects, anchor, 0, 0x10000);
  EXPECT_EQ(r.responseCode, 0x2001u);
  EXPECT_EQ(Parse(r, false)[0], std::vector<std::u16string>{Puoid(mine)});
}

TEST_F(JournalTest, BadRequestsAndScriptedReplies) {
  EXPECT_EQ(phone_->VendorOperation(0x9999, 0, 0, 0x10000).responseCode, kResponseOperationNotSupported);
  EXPECT_EQ(phone_->VendorOperation(kOpChangedObjects, 0, 0, 20).responseCode, kResponseInvalidParameter);
  VendorReply past = phone_->VendorOperation(kOpAcquiredObjects, 0, 1000, 0x10000);
  EXPECT_EQ(past.data, (std::vector<uint8_t>(4, 0)));
  EXPECT_FALSE(past.more);

  phone_->Faults().ScriptVendorReply(kOpChangedObjects, {0x2001, {0xFF, 0xFF, 0xFF, 0xFF}, 7, true, true});
  for (int i = 0; i < 3; ++i) {
    VendorReply r = phone_->VendorOperation(kOpChangedObjects, 0, 0, 0x10000);
    EXPECT_TRUE(r.more);
    EXPECT_EQ(r.data.size(), 4u);
  }
  phone_->Faults().Reset();
  EXPECT_EQ(phone_->VendorOperation(kOpChangedObjects, 0, 0, 0x10000).responseCode, 0x2001u);
}

TEST_F(JournalTest, JournalSurvivesReopen) {
  uint32_t anchor = phone_->JournalHead();
  std::u16string f = Folder(storage_, u"F");
  Reopen();
  EXPECT_EQ(phone_->JournalHead(), anchor + 1);
  auto lists = Parse(phone_->VendorOperation(kOpChangedObjects, anchor, 0, 0x10000), true);
  EXPECT_EQ(lists[0], std::vector<std::u16string>{Puoid(f)});
}

}  // namespace kp::wpdsim::test
