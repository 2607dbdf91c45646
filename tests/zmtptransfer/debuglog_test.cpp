// The mapping functions that never fail write the error they swallowed as a DEBUG line.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kutilitylib/klogging.h>
#include <kutilitylib/kregistry.h>
#include <kutilitylib/testing/kloggingtesting.h>

#include <platform/wpd/wpdconstants.h>

#include "klogcapture.h"
#include "zfixture.h"
#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferutils.h"

namespace {

class SwallowedErrors : public ZComponentTest {
 protected:
  void SetUp() override {
    ZComponentTest::SetUp();
    CKRegistry::SetValue(u"HKEY_CURRENT_USER\\Software\\Ostrel\\Logging\\Ostrel Z Platform", u"EventLogLevel",
                         DWORD{KLOG_DEBUG});
    kp::testing::ResetLogging();
  }
  void TearDown() override {
    kp::testing::ResetLogging();
    ZComponentTest::TearDown();
  }
  // The texts of the events logged by fn, without their product header.
  static std::vector<std::u16string> LoggedBy(const std::function<void()>& fn) {
    ClearLogCaptures();
    fn();
    return LoggedTexts();
  }
};

TEST_F(SwallowedErrors, AreLoggedAtDebugWithTheirText) {
  CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetString(item, u"Format", u"urn:x", u"not a guid");
  CZItemAccess::SetString(item, u"ClientMajorVersion", ZNS_TRANSFER_CONFIG, u"x");
  const CZPropertyMap map = {{WPD_OBJECT_FORMAT, u"Format", u"urn:x", u""}};
  const CZPropertyMap kPuoidMap = {{WPD_OBJECT_PERSISTENT_UNIQUE_ID, u"PUOID", u"urn:x", u""}};
  CZPropertyMap objects, configs;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char16_t* text;  // a part of the error's text
  };
  const std::vector<Case> cases = {
      {"reader", [&] { EXPECT_FALSE(CZMTPTransferUtils::ReadPropertyXML(u"<p", objects, configs, false)); },
       u"Undefined error."},
      {"format of an item", [&] { EXPECT_EQ(CZMTPTransferUtils::GetFormatCode(item, map), GUID_NULL); },
       u"CZMTPTransferUtils::GetFormatCode"},
      {"client information", [&] { EXPECT_TRUE(CZMTPTransferUtils::GetClientInformation(item)); },
       u"CZMTPTransferUtils::GetClientInformation"},
      {"device object", [&] { EXPECT_FALSE(CZMTPTransferUtils::IsDeviceObject(nullptr, kPuoidMap)); },
       u"CZMTPTransferUtils::IsDeviceObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::u16string> texts = LoggedBy(c.call);
    ASSERT_EQ(texts.size(), 1u);  // only the error's text, no header line
    EXPECT_NE(texts[0].find(c.text), std::u16string::npos) << CW2A(texts[0].c_str());
    EXPECT_NE(texts[0].find(u"Stack trace:"), std::u16string::npos);
  }
}

}  // namespace
