// The property map: the built-in property sets, replacing and extending them, which rows the
// reader keeps, how it fails, and the lookups and writes over a map.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kutilitylib/kresource.h>

#include <platform/wpd/wpdconstants.h>

#include "zfixture.h"
#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferutils.h"

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferConfig;
using kp::zhost::kNsTransferMtp;

CStringW BuiltInXml() { return CKResource::LoadTextResource(nullptr); }

// A document of one object set (namespace "urn:set") holding the given property elements.
CStringW ObjectSet(const std::u16string& properties) {
  return CStringW(u"<propertysets><objectpropertyset name=\"n\" namespace=\"urn:set\">" + properties +
                  u"</objectpropertyset></propertysets>");
}

// A document of one object set and one configuration set ("urn:c") with the given elements.
CStringW BothSets(const std::u16string& objectProperties, const std::u16string& configProperties) {
  return CStringW(u"<propertysets><objectpropertyset namespace=\"urn:set\">" + objectProperties +
                  u"</objectpropertyset><configurationpropertyset namespace=\"urn:c\">" + configProperties +
                  u"</configurationpropertyset></propertysets>");
}

// One row with the object key set and the given pid.
std::u16string Row(const std::u16string& pid, const std::u16string& name) {
  return u"<property WPDpropertykey_fmtid=\"{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}\" WPDpropertykey_pid=\"" + pid +
         u"\" name=\"" + name + u"\"/>";
}

class PropertyMap : public ZComponentTest {
 protected:
  void SetUp() override {
    ZComponentTest::SetUp();
    ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(BuiltInXml(), objects_, configs_, false));
  }
  CZPropertyMap objects_;
  CZPropertyMap configs_;
};

TEST_F(PropertyMap, BuiltInSetsGiveTheObjectAndConfigurationMaps) {
  ASSERT_EQ(objects_.size(), 25u);
  ASSERT_EQ(configs_.size(), 23u);
  struct Expected {
    const CZPropertyMap* map;
    size_t index;
    PROPERTYKEY key;
    const char16_t* name;
    const char16_t* ns;
    const char16_t* type;
  };
  const Expected rows[] = {
      {&objects_, 0, WPD_OBJECT_NAME, u"Title", kNsMetadata, u""},
      {&objects_, 1, WPD_OBJECT_SIZE, u"Size", kNsMetadata, u"int"},
      {&objects_, 13, WPD_MEDIA_DURATION, u"Duration", kNsMetadata, u"float"},
      {&objects_, 20, WPD_VIDEO_FRAMERATE, u"Framerate", kNsMetadata, u"float"},
      {&objects_, 21, WPD_OBJECT_PERSISTENT_UNIQUE_ID, u"PUOID", kNsTransferMtp, u""},
      {&objects_, 24, WPD_RESOURCE_ALBUM_ART, u"AlbumArt", kNsTransferMtp, u""},
      {&configs_, 0, WPD_DEVICE_FIRMWARE_VERSION, u"FirmwareVersion", kNsTransferConfig, u""},
      {&configs_, 7, WPD_OBJECT_ID, u"StorageID", kNsTransferConfig, u""},
      {&configs_, 9, WPD_OBJECT_ID, u"StorageID", kNsTransferMtp, u""},
      {&configs_, 20, WPD_STORAGE_SERIAL_NUMBER, u"StorageSerialNumber", kNsTransferMtp, u""},
      {&configs_, 22, WPD_RESOURCE_BRANDING_ART, u"DeviceBrandingArt", kNsTransferMtp, u""},
  };
  for (const Expected& e : rows) {
    SCOPED_TRACE(std::string(CW2A(e.name)));
    const SZPropertyMapEntry& row = (*e.map)[e.index];
    EXPECT_TRUE(row.key == e.key);
    EXPECT_EQ(row.strName, e.name);
    EXPECT_EQ(row.strNamespace, e.ns);
    EXPECT_EQ(row.strType, e.type);
  }
  // Every row lies in a namespace of the host.
  for (const CZPropertyMap* map : {&objects_, &configs_}) {
    for (const SZPropertyMapEntry& row : *map) {
      EXPECT_TRUE(row.strNamespace == kNsMetadata || row.strNamespace == kNsTransferMtp ||
                  row.strNamespace == kNsTransferConfig)
          << CW2A(row.strNamespace);
    }
  }
}

TEST_F(PropertyMap, ReplacingEmptiesBothMapsAndExtendingAppends) {
  ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(ObjectSet(Row(u"4", u"Name")), objects_, configs_, false));
  ASSERT_EQ(objects_.size(), 1u);
  EXPECT_EQ(objects_[0].strName, u"Name");
  EXPECT_EQ(objects_[0].strNamespace, u"urn:set");
  EXPECT_TRUE(configs_.empty());  // no configuration set in the text: emptied all the same

  ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(BuiltInXml(), objects_, configs_, true));
  EXPECT_EQ(objects_.size(), 26u);
  EXPECT_EQ(configs_.size(), 23u);
  EXPECT_EQ(objects_[0].strName, u"Name");
  EXPECT_EQ(objects_[1].strName, u"Title");

  // Extending with the same rows again keeps the duplicates.
  ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(ObjectSet(Row(u"4", u"Name")), objects_, configs_, true));
  EXPECT_EQ(objects_.size(), 27u);
  EXPECT_EQ(objects_.back().strName, u"Name");
}

TEST_F(PropertyMap, ReaderKeepsOnlyCompleteRows) {
  struct Case {
    const char* what;
    std::u16string property;
    bool kept;
    DWORD pid;
    const char16_t* ns;
  };
  const std::u16string fmtid = u"WPDpropertykey_fmtid=\"{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}\" ";
  const std::vector<Case> cases = {
      {"complete row", Row(u"7", u"N"), true, 7, u"urn:set"},
      {"pid with trailing letters", Row(u"12abc", u"N"), true, 12, u"urn:set"},
      {"pid without digits", Row(u"abc", u"N"), true, 0, u"urn:set"},
      {"pid with blanks and sign", Row(u"  +9", u"N"), true, 9, u"urn:set"},
      {"largest pid", Row(u"4294967295", u"N"), true, 0xFFFFFFFFu, u"urn:set"},
      {"pid past 32 bits", Row(u"4294967296", u"N"), false, 0, nullptr},
      {"negative pid", Row(u"-1", u"N"), false, 0, nullptr},
      {"no pid", u"<property " + fmtid + u"name=\"N\"/>", false, 0, nullptr},
      {"no name", u"<property " + fmtid + u"WPDpropertykey_pid=\"1\"/>", false, 0, nullptr},
      {"empty name", Row(u"1", u""), false, 0, nullptr},
      {"no fmtid", u"<property WPDpropertykey_pid=\"1\" name=\"N\"/>", false, 0, nullptr},
      {"empty fmtid", u"<property WPDpropertykey_fmtid=\"\" WPDpropertykey_pid=\"1\" name=\"N\"/>", false, 0, nullptr},
      {"fmtid without braces",
       u"<property WPDpropertykey_fmtid=\"ef6b490d-5cd8-437a-affc-da8b60ee4a3c\" WPDpropertykey_pid=\"1\" name=\"N\"/>",
       true, 1, u"urn:set"},
      {"own namespace", u"<property " + fmtid + u"WPDpropertykey_pid=\"1\" name=\"N\" namespace=\"urn:own\"/>", true, 1,
       u"urn:own"},
      {"empty own namespace", u"<property " + fmtid + u"WPDpropertykey_pid=\"1\" name=\"N\" namespace=\"\"/>", false, 0,
       nullptr},
      {"property below another element", u"<group>" + Row(u"1", u"N") + u"</group>", false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZPropertyMap objects, configs;
    ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(ObjectSet(Row(u"1", u"Before") + c.property + Row(u"2", u"After")),
                                                    objects, configs, false));
    ASSERT_EQ(objects.size(), c.kept ? 3u : 2u);
    EXPECT_EQ(objects.front().strName, u"Before");
    EXPECT_EQ(objects.back().strName, u"After");
    if (c.kept) {
      EXPECT_EQ(objects[1].key.pid, c.pid);
      EXPECT_TRUE(objects[1].key.fmtid == WPD_OBJECT_NAME.fmtid);
      EXPECT_EQ(objects[1].strNamespace, c.ns);
    }
  }
}

TEST_F(PropertyMap, SetsOnlyCountDirectlyBelowTheRoot) {
  const CStringW text =
      u"<propertysets>"
      u"<objectpropertyset namespace=\"urn:a\">"
      u"<property WPDpropertykey_fmtid=\"{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}\" WPDpropertykey_pid=\"4\" "
      u"name=\"Typed\" type=\"string\"/></objectpropertyset>"
      u"<group><objectpropertyset namespace=\"urn:b\">" +
      CStringW(Row(u"1", u"Nested").c_str()) +
      u"</objectpropertyset></group>"
      u"<configurationpropertyset>" +
      CStringW(Row(u"1", u"NoNamespace").c_str()) +
      u"</configurationpropertyset>"
      u"</propertysets>";
  CZPropertyMap objects, configs;
  ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(text, objects, configs, false));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].strType, u"string");
  EXPECT_TRUE(configs.empty());

  // Another root holds no sets at all.
  ASSERT_TRUE(CZMTPTransferUtils::ReadPropertyXML(u"<other><objectpropertyset namespace=\"urn:a\">" +
                                                      CStringW(Row(u"1", u"N").c_str()) +
                                                      u"</objectpropertyset></other>",
                                                  objects, configs, false));
  EXPECT_TRUE(objects.empty());
}

TEST_F(PropertyMap, BadDocumentsReturnFalseAndKeepWhatThePartAllows) {
  const std::u16string badGuid =
      u"<property WPDpropertykey_fmtid=\"{not-a-guid}\" WPDpropertykey_pid=\"1\" name=\"Bad\"/>";
  struct Case {
    const char* what;
    CStringW text;
    bool append;
    size_t objects;  // rows of the object map afterwards (25 built-in)
    size_t configs;  // rows of the configuration map afterwards (23 built-in)
    const char16_t* lastObject;
  };
  const std::vector<Case> cases = {
      {"empty text", u"", false, 25, 23, u"AlbumArt"},
      {"empty text, appending", u"", true, 25, 23, u"AlbumArt"},
      {"not well-formed", u"<propertysets><objectpropertyset>", false, 25, 23, u"AlbumArt"},
      {"not XML at all", u"\x01\x02 garbage", false, 25, 23, u"AlbumArt"},
      {"two roots", u"<propertysets/><propertysets/>", false, 25, 23, u"AlbumArt"},
      {"bad GUID: object map emptied and refilled up to it, configuration sets not read",
       BothSets(Row(u"1", u"First") + badGuid + Row(u"2", u"Never"), Row(u"1", u"Config")), false, 1, 23, u"First"},
      {"bad GUID, appending: rows before it stay", ObjectSet(Row(u"1", u"First") + badGuid), true, 26, 23, u"First"},
      {"bad GUID in a configuration set: object map already replaced",
       BothSets(Row(u"1", u"Object"), Row(u"1", u"Config") + badGuid), false, 1, 1, u"Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZPropertyMap objects = objects_, configs = configs_;
    EXPECT_FALSE(CZMTPTransferUtils::ReadPropertyXML(c.text, objects, configs, c.append));
    EXPECT_EQ(objects.size(), c.objects);
    EXPECT_EQ(configs.size(), c.configs);
    if (!objects.empty()) {
      EXPECT_EQ(objects.back().strName, c.lastObject);
    }
  }
}

TEST_F(PropertyMap, LookupsReturnEveryMatchingRowInMapOrder) {
  CZPropertyMap ids = CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_ID, configs_);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].strNamespace, kNsTransferConfig);
  EXPECT_EQ(ids[1].strNamespace, kNsTransferMtp);
  EXPECT_TRUE(CZMTPTransferUtils::GetMatchingProperties(WPD_OBJECT_FORMAT, objects_).empty());
  // Same fmtid, other pid; same pid, other fmtid.
  EXPECT_TRUE(CZMTPTransferUtils::GetMatchingProperties(PROPERTYKEY{WPD_OBJECT_NAME.fmtid, 99}, objects_).empty());
  EXPECT_TRUE(CZMTPTransferUtils::GetMatchingProperties(PROPERTYKEY{WPD_MUSIC_ALBUM.fmtid, 4}, objects_).size() == 1u);

  CStringW upperNs = CStringW(kNsMetadata);
  upperNs.MakeUpper();
  CZPropertyMap titles = CZMTPTransferUtils::GetMatchingProperties(u"title", upperNs, objects_);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_TRUE(titles[0].key == WPD_OBJECT_NAME);
  EXPECT_TRUE(CZMTPTransferUtils::GetMatchingProperties(u"Title", kNsTransferMtp, objects_).empty());
}

TEST_F(PropertyMap, SetPropertyWritesEveryMappedPropertyUnchanged) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CZMTPTransferUtils::SetProperty(WPD_OBJECT_ID, CComVariant(u"s1"), item, configs_);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(item)), 2);
  EXPECT_EQ(CZItemAccess::GetString(item, u"StorageID", kNsTransferConfig), u"s1");
  EXPECT_EQ(CZItemAccess::GetString(item, u"StorageID", kNsTransferMtp), u"s1");

  CZMTPTransferUtils::SetProperty(WPD_MUSIC_TRACK, CComVariant(u"3"), item, objects_);
  EXPECT_EQ(CZItemAccess::GetValue(item, u"Track", kNsMetadata).vt, VT_BSTR);  // no conversion here

  CZMTPTransferUtils::SetProperty(WPD_OBJECT_FORMAT, CComVariant(1), item, objects_);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(item)), 3);

  CKException e = CatchK([&] { CZMTPTransferUtils::SetProperty(WPD_OBJECT_ID, CComVariant(1), nullptr, configs_); });
  EXPECT_TRUE(e.HasErrorCode(1010));
}

}  // namespace
