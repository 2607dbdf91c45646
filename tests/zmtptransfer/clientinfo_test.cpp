// The WPD client information, the number and size of the files a send moves, and the test
// for the device object.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/com/propvariant.h>
#include <platform/wpd/wpdconstants.h>

#include "zfixture.h"
#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferutils.h"

namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferMtp;

// The keys of a value set in order, with each value as text.
std::vector<std::pair<DWORD, std::u16string>> Contents(IPortableDeviceValues* values) {
  std::vector<std::pair<DWORD, std::u16string>> contents;
  DWORD count = 0;
  EXPECT_EQ(values->GetCount(&count), S_OK);
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(values->GetAt(i, &key, &value), S_OK);
    EXPECT_TRUE(key.fmtid == WPD_CLIENT_NAME.fmtid);
    std::u16string text = value.vt == VT_LPWSTR ? std::u16string(value.pwszVal)
                          : value.vt == VT_UI4  ? std::u16string(CStringW(std::to_string(value.ulVal).c_str()).View())
                                                : u"<other type>";
    contents.emplace_back(key.pid, text);
    PropVariantClear(&value);
  }
  return contents;
}

using Contents_t = std::vector<std::pair<DWORD, std::u16string>>;

class ClientInformation : public ZComponentTest {};

TEST_F(ClientInformation, ValuesComeFromTheConfigurationOrTheirDefaults) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, CComVariant>> config;
    Contents_t expected;
  };
  const std::vector<Case> cases = {
      {"nothing configured", {}, {{2, u"ZPlatform"}, {3, u"0"}, {4, u"0"}, {5, u"0"}, {8, u"131072"}}},
      {"everything configured",
       {{u"ClientName", CComVariant(u"Host")},
        {u"ClientMajorVersion", CComVariant(3)},
        {u"ClientMinorVersion", CComVariant(u"7")},
        {u"ClientRevision", CComVariant(12u)}},
       {{2, u"Host"}, {3, u"3"}, {4, u"7"}, {5, u"12"}, {8, u"131072"}}},
      {"a minor version that is no number stops after the major one",
       {{u"ClientMajorVersion", CComVariant(u"2")}, {u"ClientMinorVersion", CComVariant(u"seven")}},
       {{2, u"ZPlatform"}, {3, u"2"}}},
      {"a major version that does not fit", {{u"ClientMajorVersion", CComVariant(-1)}}, {{2, u"ZPlatform"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> config = CZItemAccess::CreateItem(factory_);
    for (const auto& [name, value] : c.config) CZItemAccess::SetValue(config, name, ZNS_TRANSFER_CONFIG, value);
    CComPtr<IPortableDeviceValues> values = CZMTPTransferUtils::GetClientInformation(config);
    ASSERT_TRUE(values);
    EXPECT_EQ(Contents(values), c.expected);
  }
  // Without a configuration item the set stays empty.
  CComPtr<IPortableDeviceValues> values = CZMTPTransferUtils::GetClientInformation(nullptr);
  ASSERT_TRUE(values);
  EXPECT_TRUE(Contents(values).empty());
}

class LocalFiles : public ZComponentTest {
 protected:
  // An item whose URI names `name` below the test folder (nullptr: no URI).
  CComPtr<IZItem> File(const char* name) {
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    if (name) CZItemAccess::SetString(item, u"URI", kNsMetadata, WindowsPath(name));
    return item;
  }
  CComPtr<IZItem> ListItem(const char* name, const std::vector<CComPtr<IZItem>>& tracks) {
    CComPtr<IZItem> item = File(name);
    CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
    for (IZItem* track : tracks) CZItemAccess::Add(list, track);
    CZItemAccess::SetValue(item, u"ListItems", kNsTransferMtp, CComVariant(static_cast<IDispatch*>(list)));
    return item;
  }
  CComPtr<IZEnum> List(const std::vector<CComPtr<IZItem>>& items) {
    CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
    for (IZItem* item : items) CZItemAccess::Add(list, item);
    return list;
  }
  // The drive path of a file below the test folder: C: is the Linux root.
  CStringW WindowsPath(const std::string& name) const {
    std::string path = "C:" + root_ + "/" + name;
    for (char& ch : path) ch = ch == '/' ? '\\' : ch;
    return CStringW(path.c_str());
  }
  void Write(const std::string& name, std::uintmax_t size) const {
    const std::filesystem::path path = root_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size < 4096 ? size : 0, 'x');
    if (size >= 4096) std::filesystem::resize_file(path, size);  // sparse
  }
};

TEST_F(LocalFiles, CountsFilesAndTheTracksOfListItems) {
  // Three files, one of which carries two tracks with a file and one without.
  CComPtr<IZEnum> flat = List({File("a"), ListItem("b", {File("t1"), File("t2"), File(nullptr)}), File("c")});
  EXPECT_EQ(CZMTPTransferUtils::GetNumberOfFiles(flat), 5u);

  // A list item without a file: its four tracks count, their own tracks do not; elements
  // that are not items are passed over.
  CComPtr<IZItem> nested = ListItem("n", {File("x"), File("y")});
  CComPtr<IZItem> playlist = ListItem(nullptr, {File("t1"), File("t2"), File("t3"), nested});
  CComPtr<IZEnum> withList = List({playlist});
  CComPtr<IZEnum> tracks = CZItemAccess::GetList(playlist, u"ListItems", kNsTransferMtp);
  CZItemAccess::Add(tracks, CZItemAccess::CreateList(factory_));
  EXPECT_EQ(CZMTPTransferUtils::GetNumberOfFiles(withList), 4u);

  EXPECT_EQ(CZMTPTransferUtils::GetNumberOfFiles(nullptr), 0u);

  // An element of the list itself that is not an item is an error.
  CComPtr<IZEnum> bad = List({File("a")});
  CZItemAccess::Add(bad, CZItemAccess::CreateList(factory_));
  EXPECT_EQ(CatchK([&] { CZMTPTransferUtils::GetNumberOfFiles(bad); }).GetHRESULT(), E_POINTER);
}

TEST_F(LocalFiles, SizesAreThoseOfTheLocalFilesIn64Bits) {
  const std::uintmax_t kHuge = (5ull << 30) + 7;  // past 4 GiB
  Write("a.txt", 10);
  Write("sub/b.bin", 1000);
  Write("sub/deep/huge.bin", kHuge);
  struct Case {
    const char* name;  // nullptr: no URI
    ULONGLONG size;
  };
  const Case cases[] = {
      {"a.txt", 10}, {"sub/b.bin", 1000}, {"sub/deep/huge.bin", kHuge}, {"sub/missing.bin", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "no URI");
    EXPECT_EQ(CZMTPTransferUtils::GetFileSize(File(c.name)), c.size);
  }
  CComPtr<IZItem> empty = File(nullptr);
  CZItemAccess::SetString(empty, u"URI", kNsMetadata, u"");
  EXPECT_EQ(CZMTPTransferUtils::GetFileSize(empty), 0u);
  EXPECT_EQ(CZMTPTransferUtils::GetFileSize(nullptr), 0u);
}

TEST_F(LocalFiles, TheDeviceObjectIsDecidedByTheFirstMappedPuoid) {
  const CZPropertyMap map = {{WPD_OBJECT_PERSISTENT_UNIQUE_ID, u"PUOID", kNsTransferMtp, u""},
                             {WPD_OBJECT_NAME, u"PUOID", u"urn:other", u""},
                             {WPD_OBJECT_PERSISTENT_UNIQUE_ID, u"LegacyPUOID", u"urn:legacy", u""}};
  struct Case {
    const char* what;
    const char16_t* puoid;   // nullptr: not set
    const char16_t* legacy;  // nullptr: not set
    bool device;
  };
  const Case cases[] = {
      {"the word itself", u"DEVICE", nullptr, true},
      {"in lower case", u"device", nullptr, false},
      {"another id", u"o12", nullptr, false},
      {"first mapped property decides", u"o12", u"DEVICE", false},
      {"a later one when the first is absent", nullptr, u"DEVICE", true},
      {"none of them", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    if (c.puoid) CZItemAccess::SetString(item, u"PUOID", kNsTransferMtp, c.puoid);
    if (c.legacy) CZItemAccess::SetString(item, u"LegacyPUOID", u"urn:legacy", c.legacy);
    CZItemAccess::SetString(item, u"PUOID", u"urn:other", u"DEVICE");  // not a PUOID row
    EXPECT_EQ(CZMTPTransferUtils::IsDeviceObject(item, map), c.device);
  }
  EXPECT_FALSE(CZMTPTransferUtils::IsDeviceObject(nullptr, map));
}

}  // namespace
