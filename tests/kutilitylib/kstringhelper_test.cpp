#include <kutilitylib/kbuf.h>
#include <kutilitylib/kstringhelper.h>
#include <kutilitylib/ksystem.h>

#include <gtest/gtest.h>

#include "kfailure.h"

#include <platform/win32/environment.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

std::string Bytes(CKBuf& buf) {
  CKLockHolder holder(buf);
  return buf.GetSize() ? std::string(reinterpret_cast<const char*>(buf.GetBuf()), size_t(buf.GetSize())) : "";
}

TEST(KStringHelper, MultiByteToString) {
  struct Case {
    std::string_view bytes;
    int count;
    std::u16string_view expected;
  } cases[] = {
      {"a\xC3\xA4", 3, u"a\u00E4"},
      {"abc", 2, u"ab"},
      {"a\0b"sv, 3, u"a\0b"sv},
      {"\xEF\xBB\xBF" "a", 4, u"\uFEFFa"},  // a byte-order mark is a character like any other
      {"\xF0\x9F\x98\x80", 4, u"\U0001F600"},
      // Strict: any invalid sequence gives nothing at all.
      {"a\xFF", 2, u""},
      {"a\xC3", 2, u""},
      {"\xC3\xA4", 1, u""},
      {"\xC0\xAF", 2, u""},          // overlong
      {"\xED\xA0\x80", 3, u""},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 4, u""},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CKStringHelper::MultiByteToString(c.bytes.data(), c.count).View(), c.expected) << c.bytes;
  }
}

TEST(KStringHelper, MultiByteToStringWithoutCountEndsAtTheNul) {
  EXPECT_EQ(CKStringHelper::MultiByteToString("a\xC3\xA4\0tail", 0), u"a\u00E4");
  EXPECT_EQ(CKStringHelper::MultiByteToString("", 0), u"");
  EXPECT_EQ(CKStringHelper::MultiByteToString(nullptr, 0), u"");
  EXPECT_EQ(ktest::Failure([] { CKStringHelper::MultiByteToString("abc", -1); }),
            "1010 CKStringHelper::MultiByteToString < CKStringHelper::MultiByteToString");
  EXPECT_EQ(ktest::Failure([] { CKStringHelper::MultiByteToString(nullptr, 3); }),
            "1010 CKStringHelper::MultiByteToString < CKStringHelper::MultiByteToString");
}

TEST(KStringHelper, StringToMultiByteFillsExactlyTheBytes) {
  struct Case {
    std::u16string_view text;
    std::string_view bytes;
  } cases[] = {
      {u"", ""},
      {u"\u00E4", "\xC3\xA4"},
      {u"a\U0001F600", "a\xF0\x9F\x98\x80"},
      {u"\uFEFF", "\xEF\xBB\xBF"},
      {u"a\0b"sv, "a\0b"sv},
  };
  for (const Case& c : cases) {
    CKBufMalloc heap;
    heap.Copy("old content", 11);
    CKStringHelper::StringToMultiByte(CStringW(c.text), heap);
    EXPECT_EQ(Bytes(heap), c.bytes);
    // The array buffer reaches its bytes only while locked.
    CKBufSafeArray array;
    CKStringHelper::StringToMultiByte(CStringW(c.text), array);
    EXPECT_EQ(Bytes(array), c.bytes);
    EXPECT_EQ(CKStringHelper::MultiByteToString(c.bytes.data(), int(c.bytes.size())).View(), c.text);
  }
}

TEST(KStringHelper, TokenizeStringDropsEmptyParts) {
  struct Case {
    const char16_t* text;
    CKStringList parts;
  } cases[] = {
      {u"/Music//Artist/", {u"Music", u"Artist"}},
      {u"Music/Artist/Album", {u"Music", u"Artist", u"Album"}},
      {u"Music", {u"Music"}},
      {u"/", {}},
      {u"///", {}},
      {u"", {}},
      {u" / ", {u" ", u" "}},
  };
  for (const Case& c : cases) EXPECT_EQ(CKStringHelper::TokenizeString(c.text), c.parts) << CW2A(c.text);
}

TEST(KStringHelper, IntToStringAndAppending) {
  EXPECT_EQ(CKStringHelper::IntToString(-5), u"-5");
  EXPECT_EQ(CKStringHelper::IntToString(0), u"0");
  EXPECT_EQ(CKStringHelper::IntToString(INT32_MIN), u"-2147483648");
  EXPECT_EQ(CKStringHelper::IntToString(INT32_MAX), u"2147483647");
  CStringW str(u"song[");
  (str += 12) += u']';
  EXPECT_EQ(str, u"song[12]");
}

TEST(KStringHelper, ConvertNewlinesTo) {
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"a\rb\nc\r\n", u"a\r\nb\r\nc\r\n"},
      {u"\n\r", u"\r\n\r\n"},
      {u"\r\r\n\n", u"\r\n\r\n\r\n"},
      {u"no break", u"no break"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(CKStringHelper::ConvertNewlinesTo(c.text), c.expected);
}

TEST(KStringHelper, StringLists) {
  const CKStringList list{u"abc", u"x", u"x"};
  EXPECT_EQ(CKStringHelper::FindString(u"ABC", list), -1);
  EXPECT_EQ(CKStringHelper::FindString(u"x", list), 1);
  EXPECT_EQ(CKStringHelper::FindString(u"", {}), -1);

  CKStringList result{u"stale"};
  CKStringHelper::ImplCollect({u"x", u"y", u"x"}, {u"y"}, result);
  EXPECT_EQ(result, (CKStringList{u"x", u"x"}));
  CKStringHelper::ImplCollect({u"a", u"B"}, {u"b"}, result);
  EXPECT_EQ(result, (CKStringList{u"a", u"B"}));
  // The result may be one of the lists.
  CKStringList devices{u"usb#1", u"usb#2", u"usb#3"};
  CKStringHelper::ImplCollect(devices, {u"usb#2"}, devices);
  EXPECT_EQ(devices, (CKStringList{u"usb#1", u"usb#3"}));
}

TEST(KSystem, ExpandEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"KLIBTEXT_MUSIC", u"/home/u/Music"));
  EXPECT_EQ(CKSystem::ExpandEnvironment(u"%KLIBTEXT_MUSIC%\\MTPTemp\\"), u"/home/u/Music\\MTPTemp\\");
  EXPECT_EQ(CKSystem::ExpandEnvironment(u"%KLIBTEXT_UNDEFINED%\\x"), u"%KLIBTEXT_UNDEFINED%\\x");
  EXPECT_EQ(CKSystem::ExpandEnvironment(u""), u"");
  // Longer expansions are cut at 32,767 characters.
  ASSERT_TRUE(SetEnvironmentVariableW(u"KLIBTEXT_MUSIC", CStringW(u'm', 20000)));
  const CStringW expanded = CKSystem::ExpandEnvironment(u"%KLIBTEXT_MUSIC%%KLIBTEXT_MUSIC%");
  EXPECT_EQ(expanded.GetLength(), 32767);
  EXPECT_EQ(expanded, CStringW(u'm', 32767));
  SetEnvironmentVariableW(u"KLIBTEXT_MUSIC", nullptr);
}

}  // namespace
