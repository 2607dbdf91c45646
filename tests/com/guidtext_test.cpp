#include <platform/com/guidtext.h>

#include "comdata_fixture.h"

namespace {

constexpr GUID kSample = kp::com::MakeGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

class GuidText : public kp::test::TaskMemBalanced {};

TEST_F(GuidText, ParsesTheBracedFormInEitherCase) {
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &c), S_OK);
  EXPECT_EQ(c, kSample);
  IID i{};
  EXPECT_EQ(IIDFromString(u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", &i), S_OK);
  EXPECT_EQ(i, kSample);
  EXPECT_EQ(CLSIDFromString(nullptr, &c), S_OK);
  EXPECT_EQ(c, GUID_NULL);
}

TEST_F(GuidText, RefusesEverythingElse) {
  const char16_t* bad[] = {
      u"",
      u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",     // no braces
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",    // no closing brace
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",  // trailing text
      u"{0A1B2C3D-4E5F-6071-8293A-4B5C6D7E8F9}",   // dash misplaced
      u"{0A1B2C3G-4E5F-6071-8293-A4B5C6D7E8F9}",   // not hex
      u"{ A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8}",     // short
      u"Some.ProgId",
  };
  for (const char16_t* text : bad) {
    CLSID c = kSample;
    EXPECT_EQ(CLSIDFromString(text, &c), CO_E_CLASSSTRING) << kp::test::Narrow(text);
    EXPECT_EQ(c, GUID_NULL);
    IID i{};
    EXPECT_EQ(IIDFromString(text, &i), E_INVALIDARG);
  }
}

TEST_F(GuidText, WritesUpperCaseBracedText) {
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  GUID back{};
  EXPECT_EQ(IIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, kSample);
  CoTaskMemFree(text);
}

}  // namespace
