#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <platform/win32/environment.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/kpstate.h>
#include <platform/win32/systime.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "tempstateroot.h"

namespace {

// Every variable a test sets starts with KPTEST_ and is removed afterwards.
class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (kp::EqualsNoCase(kp::Utf8ToUtf16Lossy(entry.substr(0, 7)), u"KPTEST_"))
        names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) unsetenv(n.c_str());
  }
  static void Set(const char16_t* name, const char16_t* value) { ASSERT_TRUE(SetEnvironmentVariableW(name, value)); }
  static std::u16string Get(const char16_t* name) {
    char16_t buf[256] = {};
    const DWORD n = GetEnvironmentVariableW(name, buf, 256);
    return std::u16string(buf, n);
  }
  static std::u16string Expand(const char16_t* text, DWORD* returned = nullptr) {
    char16_t buf[256] = {};
    const DWORD n = ExpandEnvironmentStringsW(text, buf, 256);
    if (returned) *returned = n;
    return buf;
  }
};

TEST_F(EnvironmentTest, GetFollowsTheSizeRules) {
  Set(u"KPTEST_V", u"abc");
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_V", nullptr, 0), 4u);
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_V", buf, 3), 4u);
  EXPECT_EQ(buf[0], u'#');  // too small: left alone
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_V", buf, 4), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");

  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_MISSING", buf, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  Set(u"KPTEST_EMPTY", u"");
  SetLastError(1234);
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_EMPTY", buf, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(EnvironmentTest, TextCrossesAsUtf8) {
  Set(u"KPTEST_\u00c9", u"\u00e9\u20ac\U0001F3B5");
  EXPECT_STREQ(getenv("KPTEST_\xc3\x89"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5");
  EXPECT_EQ(Get(u"KPTEST_\u00c9"), u"\u00e9\u20ac\U0001F3B5");

  setenv("KPTEST_RAW", "\xff", 1);  // not UTF-8: as if missing
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_RAW", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(Expand(u"%KPTEST_RAW%"), u"%KPTEST_RAW%");

  EXPECT_FALSE(SetEnvironmentVariableW(u"KPTEST_S", std::u16string(1, char16_t(0xD800)).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(getenv("KPTEST_S"), nullptr);
}

TEST_F(EnvironmentTest, ExactNameFirstThenIgnoringCase) {
  Set(u"KPTEST_Mixed", u"m");
  EXPECT_EQ(Get(u"KPTEST_MIXED"), u"m");
  EXPECT_EQ(Get(u"kptest_mixed"), u"m");

  Set(u"KPTEST_CASE", u"upper");
  Set(u"kptest_case", u"lower");
  EXPECT_EQ(Get(u"KPTEST_CASE"), u"upper");
  EXPECT_EQ(Get(u"kptest_case"), u"lower");

  // Setting and removing touch the exact name only.
  Set(u"KPTEST_mixed", u"other");
  EXPECT_STREQ(getenv("KPTEST_Mixed"), "m");
  Set(u"KPTEST_mixed", nullptr);
  EXPECT_STREQ(getenv("KPTEST_Mixed"), "m");
  Set(u"KPTEST_Mixed", nullptr);
  EXPECT_EQ(getenv("KPTEST_Mixed"), nullptr);
  EXPECT_TRUE(SetEnvironmentVariableW(u"KPTEST_NEVER_SET", nullptr));
}

TEST_F(EnvironmentTest, BadNamesAreRefused) {
  Set(u"KPTEST_A", u"B=C");
  // A name holding '=' must not match "KPTEST_A=B=C" by prefix.
  EXPECT_EQ(GetEnvironmentVariableW(u"KPTEST_A=B", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  for (const char16_t* name : {u"", u"KPTEST_X=Y", u"=KPTEST"}) {
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(name, u"v"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"v"));
  EXPECT_EQ(GetEnvironmentVariableW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
}

TEST_F(EnvironmentTest, ExpansionTable) {
  Set(u"KPTEST_X", u"ex");
  Set(u"KPTEST_EMPTY", u"");
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"", u""},
      {u"plain", u"plain"},
      {u"%KPTEST_X%", u"ex"},
      {u"%kptest_x%", u"ex"},
      {u"a%KPTEST_X%b%KPTEST_X%c", u"aexbexc"},
      {u"%KPTEST_X%%KPTEST_X%", u"exex"},
      {u"%KPTEST_EMPTY%|", u"|"},
      {u"%KPTEST_NOPE%", u"%KPTEST_NOPE%"},
      {u"%KPTEST_NOPE%KPTEST_X%", u"%KPTEST_NOPE%KPTEST_X%"},
      {u"100%", u"100%"},
      {u"%", u"%"},
      {u"%KPTEST_X", u"%KPTEST_X"},
      {u"%%", u"%%"},
      {u"%%KPTEST_X%", u"%%KPTEST_X%"},
      {u"C:\\%KPTEST_X%\\%", u"C:\\ex\\%"},
  };
  for (const auto& c : cases) {
    DWORD n = 0;
    EXPECT_EQ(Expand(c.in, &n), c.out) << kp::Utf16ToUtf8Lossy(c.in);
    EXPECT_EQ(n, kp::Utf16Length(c.out) + 1) << kp::Utf16ToUtf8Lossy(c.in);
  }
}

TEST_F(EnvironmentTest, ExpansionIntoASmallBufferIsCutAndTerminated) {
  Set(u"KPTEST_X", u"ex");
  Set(u"KPTEST_PAIR", u"a\U0001F3B5");
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KPTEST_X%%KPTEST_X%", buf, 0), 5u);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KPTEST_X%%KPTEST_X%", buf, 3), 5u);
  EXPECT_EQ(std::u16string(buf), u"ex");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KPTEST_X%%KPTEST_X%", buf, 5), 5u);
  EXPECT_EQ(std::u16string(buf), u"exex");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KPTEST_PAIR%", buf, 3), 4u);
  EXPECT_EQ(std::u16string(buf), u"a");  // the pair is not split
}

TEST_F(EnvironmentTest, EnvironmentBlockListsVariables) {
  Set(u"KPTEST_BLOCK", u"1=2");
  LPWCH block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool found = false;
  for (const char16_t* p = block; *p; p += kp::Utf16Length(p) + 1)
    found = found || std::u16string(p) == u"KPTEST_BLOCK=1=2";
  EXPECT_TRUE(found);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  char16_t other[2] = {};
  EXPECT_FALSE(FreeEnvironmentStringsW(other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(EnvironmentThreads, ConcurrentChangesAndLookups) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      const std::u16string name = u"KPTEST_T" + std::u16string(1, char16_t(u'0' + t));
      for (int i = 0; i < 200; ++i) {
        SetEnvironmentVariableW(name.c_str(), (i % 2) ? u"odd" : nullptr);
        char16_t buf[64];
        ExpandEnvironmentStringsW(u"%KPTEST_T0%-%KPTEST_T1%", buf, 64);
        GetEnvironmentVariableW(u"kptest_t2", buf, 64);
        FreeEnvironmentStringsW(GetEnvironmentStringsW());
      }
      SetEnvironmentVariableW(name.c_str(), nullptr);
    });
  for (auto& th : threads) th.join();
}

// The stand-in's own readers of variables (path mapping, the state root, the temporary
// folder, the local time) copy them under the lock that SetEnvironmentVariableW takes, so
// they never see the environment while it is being rewritten.
class EnvironmentReadersThreads : public TempStateRoot {};

TEST_F(EnvironmentReadersThreads, StandInReadsWhileVariablesChange) {
  const std::u16string drives[] = {kp::Utf8ToUtf16Lossy("T=" + root_), kp::Utf8ToUtf16Lossy("T=" + root_ + "/tmp")};
  const std::string mapped[] = {root_ + "/x", root_ + "/tmp/x"};
  const char* tz = std::getenv("TZ");
  const std::optional<std::string> savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
  std::atomic<bool> done{false};
  SetEnvironmentVariableW(u"KPLATFORM_DRIVES", drives[0].c_str());
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      SetEnvironmentVariableW(u"KPLATFORM_DRIVES", drives[i % 2].c_str());
      // Variables that come and go make the C library rebuild its table of them.
      const std::u16string name = u"KPTEST_W" + kp::Utf8ToUtf16Lossy(std::to_string(i % 16));
      SetEnvironmentVariableW(name.c_str(), (i / 16) % 2 ? nullptr : u"grown");
      SetEnvironmentVariableW(u"TZ", i % 2 ? u"UTC" : u"Europe/Berlin");
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done) {
        std::string linux;
        if (kp::MapWindowsPath(u"T:\\x", linux) != ERROR_SUCCESS || (linux != mapped[0] && linux != mapped[1])) ++wrong;
        if (kp::StateRoot() != root_) ++wrong;
        char16_t temp[MAX_PATH];
        if (GetTempPathW(MAX_PATH, temp) == 0) ++wrong;
        SYSTEMTIME now;
        GetLocalTime(&now);
      }
    });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
  if (savedTz)
    setenv("TZ", savedTz->c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(Locale, DefaultsAndValidation) {
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  for (LCID bad : {LCID(LOCALE_NEUTRAL), LCID(0x01000409), LCID(0x00010800)}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
}

TEST(LocaleThreads, ThreadLocaleIsPerThreadAndRoundTrips) {
  std::thread([] {
    ASSERT_TRUE(SetThreadLocale(0x040C));
    // Switch to the system default and back, as registration does.
    const LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    ASSERT_TRUE(SetThreadLocale(saved));
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    ASSERT_TRUE(SetThreadLocale(0x10407));  // a sort id is kept
    EXPECT_EQ(GetThreadLocale(), 0x10407u);
  }).join();
  EXPECT_EQ(GetThreadLocale(), 0x0409u);  // untouched here
}

}  // namespace
