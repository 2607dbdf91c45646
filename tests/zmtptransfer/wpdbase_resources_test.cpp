// Object sizes, and whole resources read through their streams.
#include "devicefixture.h"
#include "scripteddevice.h"

#include <kutilitylib/kbuf.h>

#include <cstring>
#include <functional>

namespace ztest {
namespace {

class WPDBaseResources : public PhoneTest {
 protected:
  static std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
  }
  static std::string Held(CKBuf& buf) {
    return std::string(reinterpret_cast<const char*>(buf.GetBuf()), static_cast<size_t>(buf.GetSize()));
  }
  // A destination with content of its own, to see that a failure leaves it alone.
  static void Prefill(CKBufMalloc& buf) { buf.Copy("old", 3); }
};

TEST_F(WPDBaseResources, SizesAroundTheTransferSizeAreReadWhole) {
  F().SetOptimalTransferSize(1000);
  for (size_t size : {1u, 999u, 1000u, 1001u, 2500u}) {
    const std::string bytes = Bytes(size);
    const std::u16string id = File(storage_, u"f" + kp::Utf8ToUtf16Lossy(std::to_string(size)), bytes);
    CKBufMalloc buf;
    const uint64_t before = Calls("Read");
    ASSERT_TRUE(wpd_.GetResource(id.c_str(), WPD_RESOURCE_DEFAULT, buf)) << size;
    EXPECT_EQ(Held(buf), bytes) << size;
    // Chunks of the optimal size until a read gives nothing.
    EXPECT_EQ(Calls("Read") - before, (size + 999) / 1000 + 1) << size;
  }
}

TEST_F(WPDBaseResources, APhoneWithoutAnOptimalSizeIsReadInDefaultChunks) {
  F().SetOptimalTransferSize(0);
  const std::string bytes = Bytes(70000);
  const std::u16string id = File(storage_, u"f", bytes);
  CKBufMalloc buf;
  const uint64_t before = Calls("Read");
  ASSERT_TRUE(wpd_.GetResource(id.c_str(), WPD_RESOURCE_DEFAULT, buf));
  EXPECT_EQ(Held(buf), bytes);
  EXPECT_EQ(Calls("Read") - before, 2u);
}

TEST_F(WPDBaseResources, AStreamThatEndsEarlyLeavesZerosNotStrayBytes) {
  F().SetOptimalTransferSize(256);
  const std::string bytes = Bytes(1000);
  const std::u16string id = File(storage_, u"f", bytes);
  F().SetReadLimit(300);
  CKBufMalloc buf;
  ASSERT_TRUE(wpd_.GetResource(id.c_str(), WPD_RESOURCE_DEFAULT, buf));
  ASSERT_EQ(buf.GetSize(), 1000);
  EXPECT_EQ(Held(buf), bytes.substr(0, 300) + std::string(700, '\0'));
}

TEST_F(WPDBaseResources, TheDevicesIconIsAResource) {
  CKBufMalloc buf;
  ASSERT_TRUE(wpd_.GetResource(u"DEVICE", WPD_RESOURCE_ICON, buf));
  EXPECT_GT(buf.GetSize(), 0);
}

// Every failure of WPD or of the stream is false and leaves the destination alone.
TEST_F(WPDBaseResources, FailuresAreFalseAndLeaveTheDestination) {
  F().SetOptimalTransferSize(100);
  const std::u16string id = File(storage_, u"f", Bytes(1000));
  const std::u16string empty = File(storage_, u"empty", "");
  struct Case {
    const char* what;
    std::u16string object;
    PROPERTYKEY resource;
    std::function<void()> arm;
  } cases[] = {
      {"no album art", id, WPD_RESOURCE_ALBUM_ART, [] {}},
      {"a resource of 0 bytes", empty, WPD_RESOURCE_DEFAULT, [] {}},
      {"Transfer fails", id, WPD_RESOURCE_DEFAULT, [&] { F().Force({"Transfer", {}, {}, E_FAIL, true}); }},
      {"attributes fail", id, WPD_RESOURCE_DEFAULT, [&] { F().Force({"GetResourceAttributes", {}, {}, E_FAIL, true}); }},
      {"GetStream fails", id, WPD_RESOURCE_DEFAULT, [&] { F().Force({"GetStream", {}, {}, E_FAIL, true}); }},
      {"the stream fails mid-way", id, WPD_RESOURCE_DEFAULT, [&] { F().SetReadLimit(500, E_FAIL); }},
      {"disconnected at the third chunk", id, WPD_RESOURCE_DEFAULT, [&] { F().DisconnectAt("Read", 3, false); }},
  };
  for (const Case& c : cases) {
    wpd_.ResetCache();
    c.arm();
    CKBufMalloc buf;
    Prefill(buf);
    const uint64_t streams = Calls("GetStream");
    EXPECT_FALSE(wpd_.GetResource(c.object.c_str(), c.resource, buf)) << c.what;
    EXPECT_EQ(Held(buf), "old") << c.what;
    if (c.object == empty) {
      EXPECT_EQ(Calls("GetStream"), streams);  // not even opened
    }
    F().SetReadLimit(std::nullopt);
    F().Reconnect();
  }
}

TEST_F(WPDBaseResources, AStreamThatDeliversMoreThanAnnouncedIsRefused) {
  F().SetOptimalTransferSize(100);
  const std::u16string id = File(storage_, u"f", Bytes(1000));
  for (ULONGLONG announced : {999ull, 950ull, 1000ull}) {
    CComPtr<IPortableDeviceResources> resources;
    resources.Attach(new MisstatedResources(content_, announced));
    CComPtr<IPortableDeviceContent> content;
    content.Attach(new ScriptedContent(content_, {std::nullopt, std::nullopt, nullptr, resources}));
    CComPtr<IPortableDevice> device;
    device.Attach(new ScriptedDevice(device_, content, nullptr));
    TestWPDBase wpd;
    wpd.Init(device);
    CKBufMalloc buf;
    Prefill(buf);
    EXPECT_EQ(wpd.GetResource(id.c_str(), WPD_RESOURCE_DEFAULT, buf), announced == 1000) << announced;
    EXPECT_EQ(Held(buf), announced == 1000 ? Bytes(1000) : "old") << announced;
  }
}

TEST_F(WPDBaseResources, NoDeviceAndNoObject) {
  CKBufMalloc buf;
  EXPECT_FALSE(wpd_.GetResource(u"", WPD_RESOURCE_DEFAULT, buf));
  const uint64_t before = Calls("GetValues");
  EXPECT_EQ(wpd_.GetFileSize(u""), 0u);
  EXPECT_EQ(Calls("GetValues"), before);
  EXPECT_EQ(wpd_.GetFileSize(File(storage_, u"f", Bytes(77)).c_str()), 77u);
  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetResource(u"o1", WPD_RESOURCE_DEFAULT, buf); }), 59002);
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetFileSize(u"o1"); }), 59002);
}

}  // namespace
}  // namespace ztest
