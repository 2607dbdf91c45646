#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/win32/environment.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>
#include <platform/win32/testing/timehooks.h>

namespace {

SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = WORD(y);
  st.wMonth = WORD(mo);
  st.wDay = WORD(d);
  st.wHour = WORD(h);
  st.wMinute = WORD(mi);
  st.wSecond = WORD(s);
  st.wMilliseconds = WORD(ms);
  return st;
}

std::string Show(const SYSTEMTIME& st) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth, st.wDay,
           st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

SYSTEMTIME Dow(SYSTEMTIME st, WORD dayOfWeek) {
  st.wDayOfWeek = dayOfWeek;
  return st;
}

// Compares all fields but the day of the week.
bool SameMoment(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME FromTicks(ULONGLONG t) { return {DWORD(t), DWORD(t >> 32)}; }

FILETIME FileTimeOf(const SYSTEMTIME& st) {
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << Show(st);
  return ft;
}

// Runs a test under a given $TZ and puts the old one back, with the hooks cleared.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
  }
  void TearDown() override {
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    kp::testing::SetClockHook({});
  }
  static void UseZone(const char16_t* tz) { ASSERT_TRUE(SetEnvironmentVariableW(u"TZ", tz)); }
  static void FreezeClock(const SYSTEMTIME& utc) {
    const FILETIME ft = FileTimeOf(utc);
    kp::testing::SetClockHook([ft] { return ft; });
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST(FileTime, RoundTripsKnownMoments) {
  struct Case {
    SYSTEMTIME st;  // with its day of the week
    ULONGLONG ticks;
  };
  const Case cases[] = {
      {Dow(St(1601, 1, 1), 1), 0},
      {Dow(St(1970, 1, 1), 4), 116444736000000000ull},
      {Dow(St(2000, 2, 29, 12, 34, 56, 789), 2), 125963012967890000ull},
      {Dow(St(2024, 12, 31, 23, 59, 59, 999), 2), 133801631999990000ull},
      {Dow(St(30827, 12, 31, 23, 59, 59, 999), 5), 0x7FFF35F4F06C58F0ull},
  };
  for (const auto& c : cases) {
    const FILETIME ft = FileTimeOf(c.st);
    EXPECT_EQ(Ticks(ft), c.ticks) << Show(c.st);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(Show(back), Show(c.st));
  }
}

TEST(FileTime, RefusesImpossibleFields) {
  const SYSTEMTIME bad[] = {
      St(2023, 0, 1),  St(2023, 13, 1),         St(2023, 2, 29),          St(2024, 2, 30),
      St(1900, 2, 29), St(2023, 4, 31),         St(2023, 1, 0),           St(2023, 1, 1, 24),
      St(2023, 1, 1, 0, 60), St(2023, 1, 1, 0, 0, 60), St(2023, 1, 1, 0, 0, 0, 1000), St(1600, 12, 31),
      St(30828, 1, 1),
  };
  for (const auto& st : bad) {
    FILETIME ft{123, 456};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Show(st);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ft.dwLowDateTime, 123u);
  }
  const FILETIME topBit{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&topBit, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileTime, CompareIsUnsignedOverBothHalves) {
  const FILETIME a = FromTicks(0x00000001FFFFFFFFull), b = FromTicks(0x0000000200000000ull);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(VariantTime, KnownDatesBothWays) {
  struct Case {
    SYSTEMTIME st;  // with its day of the week
    DATE date;
  };
  const Case cases[] = {
      {Dow(St(1899, 12, 30), 6), 0.0},
      {Dow(St(1899, 12, 30, 18), 6), 0.75},
      {Dow(St(1899, 12, 29, 6), 5), -1.25},
      {Dow(St(1899, 12, 28, 18), 4), -2.75},
      {Dow(St(1899, 12, 29), 5), -1.0},
      {Dow(St(1900, 1, 1), 1), 2.0},
      {Dow(St(2010, 5, 17, 8, 30), 1), 40315.0 + 8.5 / 24},
      {Dow(St(100, 1, 1), 5), -657434.0},
      {Dow(St(100, 1, 1, 12), 5), -657434.5},
      {Dow(St(9999, 12, 31, 23, 59, 59), 5), 2958465.0 + 86399.0 / 86400},
  };
  for (const auto& c : cases) {
    DATE d = 99;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &d)) << Show(c.st);
    EXPECT_DOUBLE_EQ(d, c.date) << Show(c.st);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
    EXPECT_EQ(Show(back), Show(c.st)) << c.date;
  }
}

TEST(VariantTime, TimeOfDayBeforeDayZeroIsTheFractionsMagnitude) {
  // -0.5 has integer part 0: noon of day 0, not of the day before.
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &st));
  EXPECT_TRUE(SameMoment(st, St(1899, 12, 30, 12))) << Show(st);
  // Every second of a day before and after day 0 round-trips.
  for (int day : {-2, 0, 1}) {
    const int baseDay = 28 + day + 2;  // 1899-12-28 .. 31
    for (int s = 0; s < 86400; s += 7) {
      const SYSTEMTIME in = St(1899, 12, baseDay, s / 3600, s / 60 % 60, s % 60);
      DATE d = 0;
      ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
      SYSTEMTIME out{};
      ASSERT_TRUE(VariantTimeToSystemTime(d, &out));
      ASSERT_TRUE(SameMoment(in, out)) << Show(in) << " -> " << d << " -> " << Show(out);
    }
  }
}

TEST(VariantTime, MillisecondsAreDroppedAndRoundedToTheNearestSecond) {
  DATE withMs = 0, without = 0;
  const SYSTEMTIME a = St(2010, 5, 17, 8, 30, 0, 999), b = St(2010, 5, 17, 8, 30, 0, 0);
  ASSERT_TRUE(SystemTimeToVariantTime(&a, &withMs));
  ASSERT_TRUE(SystemTimeToVariantTime(&b, &without));
  EXPECT_EQ(withMs, without);

  constexpr double kSec = 1.0 / 86400;
  struct Case {
    DATE date;
    SYSTEMTIME expected;
  };
  const Case cases[] = {
      {40315.5 + 0.4 * kSec, St(2010, 5, 17, 12)},
      {40315.5 + 0.6 * kSec, St(2010, 5, 17, 12, 0, 1)},
      {40315.5 - 1e-10, St(2010, 5, 17, 12)},
      {40316.0 - 0.6 * kSec, St(2010, 5, 17, 23, 59, 59)},
      {40316.0 - 0.3 * kSec, St(2010, 5, 18)},  // carries into the next day
      {-1.0 - 0.9999999 , St(1899, 12, 30)},   // 1899-12-29 23:59:59.99 rounds up to day 0
      {-657434.0 - 0.2 * kSec, St(100, 1, 1)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    st.wMilliseconds = 77;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
    EXPECT_TRUE(SameMoment(st, c.expected)) << c.date << " -> " << Show(st);
  }
}

TEST(VariantTime, RefusesImpossibleAndOutOfRangeDates) {
  const SYSTEMTIME bad[] = {St(2010, 2, 30), St(2010, 13, 1), St(99, 12, 31), St(10000, 1, 1),
                            St(1900, 2, 29), St(2010, 1, 1, 24), St(2010, 1, 0)};
  for (const auto& st : bad) {
    DATE d = 42;
    EXPECT_FALSE(SystemTimeToVariantTime(&st, &d)) << Show(st);
    EXPECT_EQ(d, 42);
  }
  const DATE badDates[] = {-657435.0, 2958466.0, 2958465.0 + 86399.6 / 86400, NAN, INFINITY, -INFINITY};
  for (DATE d : badDates) {
    SYSTEMTIME st = St(1, 2, 3);
    EXPECT_FALSE(VariantTimeToSystemTime(d, &st)) << d;
    EXPECT_EQ(st.wYear, 1);
  }
}

struct ZoneCase {
  const char16_t* tz;
  SYSTEMTIME utc;
  SYSTEMTIME local;
};

TEST_F(TimeZoneTest, UtcToLocalFollowsTzForTheGivenMoment) {
  const ZoneCase cases[] = {
      {u"Europe/Berlin", St(2021, 1, 15, 12, 0, 0, 250), St(2021, 1, 15, 13, 0, 0, 250)},
      {u"Europe/Berlin", St(2021, 7, 15, 12), St(2021, 7, 15, 14)},
      {u"Europe/Berlin", St(2021, 3, 28, 0, 59, 59), St(2021, 3, 28, 1, 59, 59)},
      {u"Europe/Berlin", St(2021, 3, 28, 1), St(2021, 3, 28, 3)},
      {u"Europe/Berlin", St(2021, 10, 31, 0, 30), St(2021, 10, 31, 2, 30)},
      {u"Europe/Berlin", St(2021, 10, 31, 1, 30), St(2021, 10, 31, 2, 30)},
      {u"Europe/Berlin", St(2021, 12, 31, 23, 30), St(2022, 1, 1, 0, 30)},
      {u"UTC", St(2021, 7, 15, 12, 1, 2, 3), St(2021, 7, 15, 12, 1, 2, 3)},
      {u"XYZ-3", St(2021, 7, 15, 22), St(2021, 7, 16, 1)},
      {u"Australia/Sydney", St(2021, 1, 15, 12), St(2021, 1, 15, 23)},
      {u"Australia/Sydney", St(2021, 7, 15, 12), St(2021, 7, 15, 22)},
  };
  for (const auto& c : cases) {
    UseZone(c.tz);
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_TRUE(SameMoment(local, c.local)) << Show(c.utc) << " -> " << Show(local);
  }
}

TEST_F(TimeZoneTest, LocalToUtcInvertsAndHandlesTheSkippedHour) {
  const ZoneCase cases[] = {
      {u"Europe/Berlin", St(2021, 1, 15, 12, 0, 0, 250), St(2021, 1, 15, 13, 0, 0, 250)},
      {u"Europe/Berlin", St(2021, 7, 15, 12), St(2021, 7, 15, 14)},
      {u"Europe/Berlin", St(2021, 3, 28, 1, 30), St(2021, 3, 28, 2, 30)},  // skipped: past the gap
      {u"America/New_York", St(2021, 3, 14, 7, 30), St(2021, 3, 14, 2, 30)},
      {u"XYZ-3", St(2021, 7, 15, 22), St(2021, 7, 16, 1)},
  };
  for (const auto& c : cases) {
    UseZone(c.tz);
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &utc));
    EXPECT_TRUE(SameMoment(utc, c.utc)) << Show(c.local) << " -> " << Show(utc);
  }
  // A reading that occurs twice gives one of its two moments.
  UseZone(u"Europe/Berlin");
  SYSTEMTIME utc{};
  const SYSTEMTIME twice = St(2021, 10, 31, 2, 30);
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &twice, &utc));
  EXPECT_TRUE(SameMoment(utc, St(2021, 10, 31, 0, 30)) || SameMoment(utc, St(2021, 10, 31, 1, 30))) << Show(utc);

  const SYSTEMTIME bad = St(2021, 2, 29);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &utc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &bad, &utc));
}

TEST_F(TimeZoneTest, ClockHookDrivesSystemAndLocalTime) {
  UseZone(u"Europe/Berlin");
  FreezeClock(St(2021, 7, 15, 12, 0, 0, 5));
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_TRUE(SameMoment(st, St(2021, 7, 15, 12, 0, 0, 5))) << Show(st);
  EXPECT_EQ(st.wDayOfWeek, 4);
  GetLocalTime(&st);
  EXPECT_TRUE(SameMoment(st, St(2021, 7, 15, 14, 0, 0, 5))) << Show(st);

  // The file-time shifts use the present offset, even for a winter moment.
  const FILETIME winter = FileTimeOf(St(2021, 1, 15, 12));
  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
  EXPECT_EQ(Ticks(local) - Ticks(winter), 2 * 3600 * 10000000ull);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(Ticks(back), Ticks(winter));

  kp::testing::SetClockHook({});
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto unixNow = static_cast<LONGLONG>(Ticks(now) / 10000000ull) - 11644473600ll;
  EXPECT_LE(std::llabs(unixNow - static_cast<LONGLONG>(time(nullptr))), 5);
}

TEST_F(TimeZoneTest, ZoneInformationDescribesTheRules) {
  UseZone(u"Europe/Berlin");
  FreezeClock(St(2021, 7, 15, 12));
  TIME_ZONE_INFORMATION tz{};
  ASSERT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(tz.Bias, -60);
  EXPECT_EQ(tz.StandardBias, 0);
  EXPECT_EQ(tz.DaylightBias, -60);
  EXPECT_EQ(std::u16string(tz.StandardName), u"CET");
  EXPECT_EQ(std::u16string(tz.DaylightName), u"CEST");
  // Last Sunday of March at 02:00, last Sunday of October at 03:00.
  EXPECT_EQ(Show(tz.DaylightDate), "0000-03-05 02:00:00.000 dow 0");
  EXPECT_EQ(Show(tz.StandardDate), "0000-10-05 03:00:00.000 dow 0");

  // The rules it gives convert as the process's zone does, across other years too.
  const SYSTEMTIME moments[] = {St(2021, 3, 28, 0, 59, 59), St(2021, 3, 28, 1), St(2021, 10, 31, 0, 59, 59),
                                St(2021, 10, 31, 1), St(2019, 8, 1, 9), St(2023, 12, 24, 18)};
  for (const auto& utc : moments) {
    SYSTEMTIME viaRules{}, viaZone{}, back{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &utc, &viaRules));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &viaZone));
    EXPECT_TRUE(SameMoment(viaRules, viaZone)) << Show(utc) << ": " << Show(viaRules);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&tz, &viaRules, &back));
    if (!(utc.wMonth == 10 && utc.wDay == 31)) {  // readings of the repeated hour are ambiguous
      EXPECT_TRUE(SameMoment(back, utc)) << Show(utc) << ": " << Show(back);
    }
  }

  UseZone(u"Australia/Sydney");
  ASSERT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_STANDARD);  // July is winter there
  EXPECT_EQ(tz.Bias, -600);
  const SYSTEMTIME january = St(2021, 1, 15, 12);
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &january, &local));
  EXPECT_TRUE(SameMoment(local, St(2021, 1, 15, 23))) << Show(local);

  UseZone(u"XYZ-3");
  ASSERT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tz.Bias, -180);
  EXPECT_EQ(tz.DaylightDate.wMonth, 0);
  EXPECT_EQ(std::u16string(tz.StandardName), u"XYZ");
}

TEST(PerformanceCounter, HookReplacesTheMonotonicCounter) {
  LARGE_INTEGER f{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  kp::testing::SetPerformanceCounterHook([] { return LONGLONG(42); });
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  EXPECT_EQ(a.QuadPart, 42);
  kp::testing::SetPerformanceCounterHook({});
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_GT(a.QuadPart, 42);
  EXPECT_LE(a.QuadPart, b.QuadPart);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(TickCount, FollowsTheClockHook) {
  std::atomic<ULONGLONG> now{0x01F0000000012345ull};  // centuries: past 32 bits of milliseconds
  kp::testing::SetClockHook([&] { return FromTicks(now.load()); });
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(start, now.load() / 10000);
  now += 1500 * 10000ull;
  EXPECT_EQ(GetTickCount64() - start, 1500u);
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(GetTickCount64()));
  kp::testing::SetClockHook({});
  const ULONGLONG a = GetTickCount64(), b = GetTickCount64();
  EXPECT_LE(a, b);
  EXPECT_LT(b, start);  // the real clock counts from the machine's start
}

TEST(ClockHookThreads, HooksMayChangeWhileOtherThreadsRead) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
      }
    });
  for (int i = 0; i < 200; ++i) {
    kp::testing::SetClockHook([i] { return FromTicks(ULONGLONG(i)); });
    kp::testing::SetPerformanceCounterHook([i] { return LONGLONG(i); });
    kp::testing::SetClockHook({});
    kp::testing::SetPerformanceCounterHook({});
  }
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
