#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <platform/win32/codepage.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace {

// Converts with a size query first, as callers do; "<fail>" (and the error) on failure.
std::u16string ToWide(UINT cp, DWORD flags, const std::string& in, DWORD* err = nullptr) {
  SetLastError(0);
  const int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (err) *err = GetLastError();
  if (n <= 0) return u"<fail>";
  std::u16string out(n, u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n), n);
  return out;
}

std::string ToBytes(UINT cp, DWORD flags, const std::u16string& in, BOOL* usedDefault = nullptr) {
  const int n = WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, usedDefault);
  if (n <= 0) return "<fail>";
  std::string out(n, '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n, nullptr, usedDefault), n);
  return out;
}

TEST(CodePage, Windows1252BothWays) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"Abc", u"Abc"},
      {"\x80", u"\u20ac"},
      {"\x85\x91\x92\x96\x9f", u"\u2026\u2018\u2019\u2013\u0178"},
      {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},  // undefined bytes
      {"\xa0\xe9\xff", u"\u00a0\u00e9\u00ff"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    for (UINT cp : {UINT(CP_ACP), UINT(1252), UINT(CP_THREAD_ACP)}) {
      EXPECT_EQ(ToWide(cp, MB_ERR_INVALID_CHARS, c.bytes), c.text);
      BOOL used = TRUE;
      EXPECT_EQ(ToBytes(cp, WC_NO_BEST_FIT_CHARS, c.text, &used), c.bytes);
      EXPECT_FALSE(used);
    }
  }
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, 0, u"\u0416\u0080\U0001F3B5x", &used), "???x");  // a pair is one character
  EXPECT_TRUE(used);
  char out[4];
  const char dash = '-';
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u4e2d", 1, out, 4, &dash, &used), 1);
  EXPECT_EQ(out[0], '-');
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePage, OtherSingleBytePages) {
  EXPECT_EQ(ToWide(28591, 0, "\x80\xe9"), u"\u0080\u00e9");
  EXPECT_EQ(ToBytes(28591, 0, u"\u0080\u00e9\u20ac"), "\x80\xe9?");
  EXPECT_EQ(ToWide(20127, 0, "a\xe9"), u"a\ufffd");
  DWORD err = 0;
  EXPECT_EQ(ToWide(20127, MB_ERR_INVALID_CHARS, "a\xe9", &err), u"<fail>");
  EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(ToBytes(20127, 0, u"a\u00e9"), "a?");
}

TEST(CodePage, Utf8BothWays) {
  struct Case {
    std::string bytes;
    std::u16string strict;  // "<fail>" when MB_ERR_INVALID_CHARS refuses it
    std::u16string lenient;
  };
  const Case cases[] = {
      {"A\xc3\xa9\xe2\x82\xac", u"A\u00e9\u20ac", u"A\u00e9\u20ac"},
      {"\xf0\x9f\x8e\xb5", u"\U0001F3B5", u"\U0001F3B5"},
      {"\xef\xbb\xbfx", u"\ufeffx", u"\ufeffx"},  // a BOM is a character like any other
      {"a\xc0\xafz", u"<fail>", u"a\ufffd\ufffdz"},  // overlong
      {"\xed\xa0\x80", u"<fail>", u"\ufffd\ufffd\ufffd"},  // surrogate
      {"\xf4\x90\x80\x80", u"<fail>", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"ab\xe2\x82", u"<fail>", u"ab\ufffd\ufffd"},  // truncated
  };
  for (const auto& c : cases) {
    DWORD err = 0;
    EXPECT_EQ(ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes, &err), c.strict) << c.bytes;
    if (c.strict == u"<fail>") {
      EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION);
    } else {
      EXPECT_EQ(ToBytes(CP_UTF8, WC_ERR_INVALID_CHARS, c.strict), c.bytes);
    }
    EXPECT_EQ(ToWide(CP_UTF8, 0, c.bytes), c.lenient) << c.bytes;
  }
  const std::u16string lone(1, char16_t(0xDC00));
  EXPECT_EQ(ToBytes(CP_UTF8, 0, u"a" + lone), "a\xef\xbf\xbd");
  SetLastError(0);
  EXPECT_EQ(ToBytes(CP_UTF8, WC_ERR_INVALID_CHARS, u"a" + lone), "<fail>");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, TerminatedInputAndCallErrors) {
  // -1: the NUL is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", -1, nullptr, 0), 3);
  char16_t wide[3];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", -1, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00e9");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, nullptr, 0, nullptr, nullptr), 4);

  char narrow[8];
  BOOL used;
  struct Case {
    std::function<int()> call;
    DWORD err;
  };
  const Case cases[] = {
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2); }, ERROR_INSUFFICIENT_BUFFER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 3); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 3); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 3); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 3); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(932, 0, "abc", 3, wide, 3); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 3); }, ERROR_INVALID_FLAGS},
      {[&] { return MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, wide, 3); }, ERROR_INVALID_FLAGS},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 2, nullptr, nullptr); }, ERROR_INSUFFICIENT_BUFFER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 8, nullptr, &used); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {[&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"abc", 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {[&] { return WideCharToMultiByte(1252, 0, u"abc", 0, narrow, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SetLastError(0);
    EXPECT_EQ(cases[i].call(), 0) << i;
    EXPECT_EQ(GetLastError(), cases[i].err) << i;
  }
}

TEST(TextUnicode, Guesses) {
  struct Case {
    std::string bytes;
    bool little;  // IsTextUnicode with the UNICODE mask
    bool big;     // ... with the REVERSE mask
  };
  const Case cases[] = {
      {"AB", false, false},
      {"Hello, world", false, false},
      {std::string("A\0B\0", 4), true, false},
      {std::string("\0A\0B", 4), false, true},
      {std::string("\xff\xfe\x16\x04", 4), true, false},  // BOM decides
      {std::string("\xfe\xff\x04\x16", 4), false, true},
      {std::string("\x16\x04\x36\x04\x20\x00", 6), true, false},  // Cyrillic
      {std::string("A\0B\0C", 5), false, false},                  // odd length
      {std::string("\xff\xfe\x41", 3), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    int le = IS_TEXT_UNICODE_UNICODE_MASK;
    EXPECT_EQ(IsTextUnicode(c.bytes.data(), static_cast<int>(c.bytes.size()), &le) != FALSE, c.little);
    int be = IS_TEXT_UNICODE_REVERSE_MASK;
    EXPECT_EQ(IsTextUnicode(c.bytes.data(), static_cast<int>(c.bytes.size()), &be) != FALSE, c.big);
    EXPECT_EQ(le & ~IS_TEXT_UNICODE_UNICODE_MASK, 0);  // only the asked tests report
    EXPECT_EQ(be & ~IS_TEXT_UNICODE_REVERSE_MASK, 0);
    EXPECT_EQ(IsTextUnicode(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr) != FALSE, c.little);
  }

  int all = 0xFFFF;
  const std::string le("A\0B\0", 4);
  EXPECT_TRUE(IsTextUnicode(le.data(), 4, &all));
  EXPECT_EQ(all, IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_NULL_BYTES);
  all = 0xFFFF;
  EXPECT_FALSE(IsTextUnicode("ABC", 3, &all));
  EXPECT_EQ(all, IS_TEXT_UNICODE_ODD_LENGTH);
  const std::string withNul("A\0\0\0", 4);
  all = 0xFFFF;
  EXPECT_FALSE(IsTextUnicode(withNul.data(), 4, &all));
  EXPECT_TRUE(all & IS_TEXT_UNICODE_ILLEGAL_CHARS);
}

}  // namespace
