#include <kutilitylib/kexception.h>
#include <kutilitylib/ktime.h>

#include <gtest/gtest.h>

#include "kfailure.h"

#include <platform/win32/environment.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr double kMs = 1.0 / 86'400'000.0;

SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

std::string Show(const SYSTEMTIME& st) {
  char text[64];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond, st.wMilliseconds);
  return text;
}

using ktest::Failure;

TEST(KTime, MillisecondsSurviveBothWays) {
  const SYSTEMTIME cases[] = {
      Make(2010, 5, 17, 8, 30, 0, 0),       Make(2010, 5, 17, 8, 30, 0, 999), Make(2010, 5, 17, 23, 59, 59, 999),
      Make(1999, 12, 31, 23, 59, 59, 500),  Make(9999, 12, 31, 23, 59, 59, 999), Make(100, 1, 1, 0, 0, 0, 1),
      Make(1899, 12, 30, 0, 0, 0, 0),       Make(1899, 12, 29, 6, 0, 0, 250), Make(1800, 7, 4, 23, 59, 59, 999),
      Make(1899, 12, 29, 0, 0, 0, 0),
  };
  for (const SYSTEMTIME& st : cases) {
    const SYSTEMTIME back = CKTime::VariantTimeToSystemTime(CKTime::SystemTimeToVariantTime(st));
    EXPECT_EQ(Show(back), Show(st));
  }
}

TEST(KTime, DatesAtTheMillisecondEdges) {
  struct Case {
    DATE date;
    const char* expected;
  } cases[] = {
      // 23:59:59.9996 stays on its day: the system never rounds the fraction of a second.
      {40315.0 + (86'399'999.6) * kMs, "2010-05-17 23:59:59.999"},
      {40315.0 + (30'600'000.0 + 0.5) * kMs, "2010-05-17 08:30:00.000"},
      {40315.0 + (30'600'000.0 + 999.5) * kMs, "2010-05-17 08:30:00.999"},
      {40315.5, "2010-05-17 12:00:00.000"},
      // Before day 0 the fraction's magnitude is the time of day.
      {-1.25, "1899-12-29 06:00:00.000"},
      {-1.0 - (21'600'000.0 + 250.5) * kMs, "1899-12-29 06:00:00.250"},
      {-2.0 - (86'399'999.6) * kMs, "1899-12-28 23:59:59.999"},
      {-0.5, "1899-12-30 12:00:00.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(CKTime::VariantTimeToSystemTime(c.date)), c.expected) << c.date;
}

TEST(KTime, ToDATE) {
  EXPECT_DOUBLE_EQ(CKTime::ToDATE(1899, 12, 30, 0, 0, 0, 0), 0.5 * kMs);
  EXPECT_DOUBLE_EQ(CKTime::ToDATE(1899, 12, 31, 12, 0, 0, 0), 1.5 + 0.5 * kMs);
  EXPECT_DOUBLE_EQ(CKTime::ToDATE(1899, 12, 29, 6, 0, 0, 0), -1.25 - 0.5 * kMs);
  EXPECT_DOUBLE_EQ(CKTime::ToDATE(2010, 1, 1, 0, 0, 0, 0), 40179.0 + 0.5 * kMs);
}

TEST(KTime, ImpossibleTimesThrow2002) {
  EXPECT_EQ(Failure([] { CKTime::ToDATE(2010, 2, 30, 0, 0, 0, 0); }),
            "2002 CKTime::SystemTimeToVariantTime < CKTime::SystemTimeToVariantTime < CKTime::ToDATE");
  EXPECT_EQ(Failure([] { CKTime::SystemTimeToVariantTime(Make(2010, 1, 1, 24, 0, 0, 0)); }),
            "2002 CKTime::SystemTimeToVariantTime < CKTime::SystemTimeToVariantTime");
  for (DATE date : {1e7, -1e7, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(Failure([date] { CKTime::VariantTimeToSystemTime(date); }),
              "2002 CKTime::VariantTimeToSystemTime < CKTime::VariantTimeToSystemTime");
  }
  EXPECT_EQ(Failure([] { CKTime::TimeToLocalTime(1e7); }),
            "2002 CKTime::VariantTimeToSystemTime < CKTime::VariantTimeToSystemTime < CKTime::TimeToLocalTime");
}

TEST(KTime, ParseW3CDate) {
  const DATE base = CKTime::ToDATE(2010, 5, 17, 8, 30, 0, 0);
  struct Case {
    const char16_t* text;
    DATE expected;
  } cases[] = {
      {u"2010-05-17T08:30:00Z", base},
      // The designator is required but not applied.
      {u"2010-05-17T08:30:00+02:00", base},
      {u"2010-05-17T08:30:00-05:30", base},
      {u"2010-05-17T08:30:00.250Z", base},
      {u"2010-05-17T08:30:00.1234567Z", base},
      {u"2010-05-17T08:30:00", 0.0},
      {u"2010-05-17T08:30Z", 0.0},
      {u"2010-05-17", 0.0},
      {u"", 0.0},
      {u"yesterday", 0.0},
      {u"2010/05/17T08:30:00Z", 0.0},
      {u"2010-05-17 08:30:00Z", 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(CKTime::ParseW3CDate(c.text), c.expected) << CW2A(c.text);
}

TEST(KTime, ParseW3CDateOfAnImpossibleDateThrows2002) {
  for (const char16_t* text : {u"2010-13-17T08:30:00Z", u"2010-02-30T08:30:00Z", u"2010-05-17T25:30:00Z"}) {
    EXPECT_EQ(Failure([text] { CKTime::ParseW3CDate(text); }),
              "2002 CKTime::SystemTimeToVariantTime < CKTime::SystemTimeToVariantTime < CKTime::ParseW3CDate")
        << CW2A(text);
  }
}

// Runs under a $TZ of the test's choosing and puts the old one back.
class KTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
  }
  void TearDown() override {
    if (savedTz_) SetEnvironmentVariableW(u"TZ", CA2W(savedTz_->c_str()));
    else SetEnvironmentVariableW(u"TZ", nullptr);
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(KTimeZone, TimeToLocalTime) {
  struct Case {
    const char16_t* zone;
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {u"UTC", Make(2010, 5, 17, 8, 30, 0, 123), "2010-05-17 08:30:00.123"},
      {u"Europe/Berlin", Make(2010, 1, 17, 8, 30, 0, 999), "2010-01-17 09:30:00.999"},
      {u"Europe/Berlin", Make(2010, 7, 17, 8, 30, 0, 1), "2010-07-17 10:30:00.001"},
      {u"Europe/Berlin", Make(2010, 12, 31, 23, 30, 0, 0), "2011-01-01 00:30:00.000"},
      {u"America/New_York", Make(2010, 1, 1, 3, 0, 0, 500), "2009-12-31 22:00:00.500"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"TZ", c.zone));
    const DATE local = CKTime::TimeToLocalTime(CKTime::SystemTimeToVariantTime(c.utc));
    EXPECT_EQ(Show(CKTime::VariantTimeToSystemTime(local)), c.local) << CW2A(c.zone);
  }
}

}  // namespace
