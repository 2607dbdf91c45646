#include <kutilitylib/kguid.h>

#include <gtest/gtest.h>

#include "kfailure.h"

#include <string>

namespace {

constexpr GUID kGuid = kp::com::MakeGuid("{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}");

TEST(KGUID, GUIDToStringIsLowerCase) {
  EXPECT_EQ(CKGUID::GUIDToString(kGuid, false), u"{4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0}");
  EXPECT_EQ(CKGUID::GUIDToString(kGuid, true), u"4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0");
  EXPECT_EQ(CKGUID::GUIDToString(GUID_NULL, true), u"00000000-0000-0000-0000-000000000000");
}

TEST(KGUID, StringToGUIDTakesEveryForm) {
  for (const char16_t* text : {u"4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0", u"{4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0}",
                               u"{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}", u"4AD2c85e-5E2D-45e5-8864-4f229E3C6CF0"}) {
    EXPECT_TRUE(CKGUID::StringToGUID(text) == kGuid) << CW2A(text);
  }
  EXPECT_TRUE(CKGUID::StringToGUID(u"") == GUID_NULL);
  EXPECT_TRUE(CKGUID::StringToGUID(CKGUID::GUIDToString(kGuid, true)) == kGuid);
}

TEST(KGUID, StringToGUIDOfAnythingElseThrowsTheParsersHRESULT) {
  const std::string expected = std::to_string(CO_E_CLASSSTRING) + " CKGUID::StringToGUID < CKGUID::StringToGUID";
  for (const char16_t* text : {u"{4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0", u"4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0}",
                               u"4ad2c85e5e2d45e588644f229e3c6cf0", u"{4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0}x",
                               u"{", u"ClassID", u"{4ad2c85g-5e2d-45e5-8864-4f229e3c6cf0}"}) {
    EXPECT_EQ(ktest::Failure([text] { CKGUID::StringToGUID(text); }), expected) << CW2A(text);
  }
}

}  // namespace
