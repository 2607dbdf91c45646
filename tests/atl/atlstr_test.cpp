#include <gtest/gtest.h>

#include <platform/atl/atlstr.h>
#include <platform/com/oleauto.h>
#include <platform/win32/module.h>
#include <platform/win32/moduleregistration.h>
#include <platform/win32/textutil.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

namespace ATL {
// Readable failure messages.
void PrintTo(const CStringW& s, std::ostream* os) { *os << "u\"" << kp::Utf16ToUtf8Lossy(s.View()) << '"'; }
void PrintTo(const CStringA& s, std::ostream* os) { *os << '"' << s.GetString() << '"'; }
}  // namespace ATL

namespace {

struct TextCase {
  const char* what;
  std::function<CStringW()> op;
  const char16_t* expected;
};

void RunTable(const TextCase* begin, const TextCase* end) {
  for (auto c = begin; c != end; ++c) EXPECT_EQ(c->op(), c->expected) << c->what;
}
template <size_t N>
void RunTable(const TextCase (&cases)[N]) {
  RunTable(cases, cases + N);
}

TEST(CString, Construction) {
  const char16_t* none = nullptr;
  EXPECT_TRUE(CStringW(none).IsEmpty());
  EXPECT_TRUE(CStringW(nullptr).IsEmpty());
  EXPECT_EQ(CStringW(none, 0), u"");
  EXPECT_EQ(CStringW(u'x', 3), u"xxx");
  EXPECT_EQ(CStringW(u'x', -1), u"");
  EXPECT_EQ(CStringW(std::u16string_view(u"view")), u"view");
  CStringW assigned;
  assigned = std::u16string(u"std");
  EXPECT_EQ(assigned, std::u16string(u"std"));
  assigned = u'c';
  EXPECT_EQ(assigned, u"c");

  // A counted text keeps its embedded NUL; the pointer form stops there.
  const char16_t withNul[] = u"ab\0cd";
  CStringW counted(withNul, 5);
  EXPECT_EQ(counted.GetLength(), 5);
  EXPECT_EQ(counted.GetAt(3), u'c');
  EXPECT_EQ(CStringW(withNul).GetLength(), 2);
  EXPECT_NE(counted, CStringW(withNul));

  // The other width converts as UTF-8; invalid bytes become U+FFFD.
  EXPECT_EQ(CStringW("caf\xc3\xa9"), u"caf\u00e9");
  EXPECT_EQ(CStringW("a\xff"), u"a\ufffd");
  EXPECT_EQ(CStringW("abcdef", 3), u"abc");
  EXPECT_EQ(CStringA(u"caf\u00e9"), "caf\xc3\xa9");

  EXPECT_THROW(CStringW(u"abc", -1), std::invalid_argument);
  EXPECT_THROW(CStringW(none, 2), std::invalid_argument);
}

TEST(CString, CharacterAccess) {
  CStringW s(u"abc");
  EXPECT_EQ(s[0], u'a');
  EXPECT_EQ(s.GetAt(3), u'\0');  // the terminator may be read
  EXPECT_THROW(s.GetAt(4), std::out_of_range);
  EXPECT_THROW(s[-1], std::out_of_range);
  s.SetAt(2, u'z');
  EXPECT_EQ(s, u"abz");
  EXPECT_THROW(s.SetAt(3, u'x'), std::out_of_range);
  EXPECT_EQ(std::u16string(s), u"abz");  // PCXSTR conversion for platform calls
}

TEST(CString, PartsClampLikeAtl) {
  const CStringW s(u"abcdef");
  const TextCase cases[] = {
      {"Left 2", [&] { return s.Left(2); }, u"ab"},
      {"Left past end", [&] { return s.Left(99); }, u"abcdef"},
      {"Left negative", [&] { return s.Left(-3); }, u""},
      {"Mid 2", [&] { return s.Mid(2); }, u"cdef"},
      {"Mid negative start", [&] { return s.Mid(-2, 3); }, u"abc"},
      {"Mid count past end", [&] { return s.Mid(4, 10); }, u"ef"},
      {"Mid count huge", [&] { return s.Mid(1, 0x7fffffff); }, u"bcdef"},
      {"Mid start past end", [&] { return s.Mid(9, 2); }, u""},
      {"Mid negative count", [&] { return s.Mid(1, -1); }, u""},
      {"Right 2", [&] { return s.Right(2); }, u"ef"},
      {"Right past end", [&] { return s.Right(10); }, u"abcdef"},
      {"Right negative", [&] { return s.Right(-1); }, u""},
      {"SpanIncluding", [&] { return s.SpanIncluding(u"bac"); }, u"abc"},
      {"SpanIncluding none", [&] { return s.SpanIncluding(u"x"); }, u""},
      {"SpanExcluding", [&] { return s.SpanExcluding(u"dz"); }, u"abc"},
      {"SpanExcluding none found", [&] { return s.SpanExcluding(u"xyz"); }, u"abcdef"},
  };
  RunTable(cases);
}

TEST(CString, FindForms) {
  const CStringW s(u"a/b/c");
  struct Case {
    const char* what;
    int got;
    int expected;
  } cases[] = {
      {"char", s.Find(u'/'), 1},
      {"char from 2", s.Find(u'/', 2), 3},
      {"char start at end", s.Find(u'c', 5), -1},
      {"char negative start", s.Find(u'a', -1), -1},
      {"char missing", s.Find(u'x'), -1},
      {"text", s.Find(u"b/c"), 2},
      {"text from start", s.Find(u"/", 4), -1},
      {"text past end", s.Find(u"a", 6), -1},
      {"empty text", s.Find(u"", 2), 2},
      {"NULL text", s.Find(static_cast<const char16_t*>(nullptr)), -1},
      {"reverse", s.ReverseFind(u'/'), 3},
      {"reverse missing", s.ReverseFind(u'x'), -1},
      {"one of", s.FindOneOf(u"cb"), 2},
      {"one of none", s.FindOneOf(u"xyz"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(CString, EditingReturnsCountsAndLengths) {
  struct Case {
    const char* what;
    std::function<int(CStringW&)> op;
    const char16_t* start;
    int result;
    const char16_t* after;
  } cases[] = {
      {"replace char", [](CStringW& s) { return s.Replace(u'/', u'\\'); }, u"/a/b", 2, u"\\a\\b"},
      {"replace char by itself", [](CStringW& s) { return s.Replace(u'a', u'a'); }, u"aa", 0, u"aa"},
      {"replace text grows", [](CStringW& s) { return s.Replace(u"%", u"%%"); }, u"5% of 10%", 2, u"5%% of 10%%"},
      {"replace text no overlap", [](CStringW& s) { return s.Replace(u"aa", u"b"); }, u"aaa", 1, u"ba"},
      {"replace by NULL removes", [](CStringW& s) { return s.Replace(u"\r\n", nullptr); }, u"a\r\nb", 1, u"ab"},
      {"replace empty old", [](CStringW& s) { return s.Replace(u"", u"x"); }, u"ab", 0, u"ab"},
      {"replace missing", [](CStringW& s) { return s.Replace(u"q", u"x"); }, u"ab", 0, u"ab"},
      {"remove", [](CStringW& s) { return s.Remove(u'a'); }, u"banana", 3, u"bnn"},
      {"insert char", [](CStringW& s) { return s.Insert(1, u'-'); }, u"ab", 3, u"a-b"},
      {"insert clamped high", [](CStringW& s) { return s.Insert(99, u"yz"); }, u"ab", 4, u"abyz"},
      {"insert clamped low", [](CStringW& s) { return s.Insert(-5, u"yz"); }, u"ab", 4, u"yzab"},
      {"insert itself", [](CStringW& s) { return s.Insert(1, s.GetString()); }, u"ab", 4, u"aabb"},
      {"delete one", [](CStringW& s) { return s.Delete(0); }, u"abc", 2, u"bc"},
      {"delete past end", [](CStringW& s) { return s.Delete(1, 99); }, u"abc", 1, u"a"},
      {"delete start past end", [](CStringW& s) { return s.Delete(5, 1); }, u"abc", 3, u"abc"},
      {"delete negative", [](CStringW& s) { return s.Delete(-1, 2); }, u"abc", 1, u"c"},
      {"append itself", [](CStringW& s) { return s.Append(s.GetString()).GetLength(); }, u"ab", 4, u"abab"},
      {"set from own tail", [](CStringW& s) { return s.SetString(s.GetString() + 1).GetLength(); }, u"abc", 2, u"bc"},
  };
  for (const auto& c : cases) {
    CStringW s(c.start);
    EXPECT_EQ(c.op(s), c.result) << c.what;
    EXPECT_EQ(s, c.after) << c.what;
  }
}

TEST(CString, TrimForms) {
  const TextCase cases[] = {
      {"both", [] { return CStringW(u" \t a b \r\n").Trim(); }, u"a b"},
      {"unicode spaces", [] { return CStringW(u"\u3000\u00a0x\u2029").Trim(); }, u"x"},
      {"non-space kept", [] { return CStringW(u"\u200bx").Trim(); }, u"\u200bx"},
      {"all space", [] { return CStringW(u"   ").Trim(); }, u""},
      {"left", [] { return CStringW(u"  x  ").TrimLeft(); }, u"x  "},
      {"right", [] { return CStringW(u"  x  ").TrimRight(); }, u"  x"},
      {"char", [] { return CStringW(u"//a/b//").Trim(u'/'); }, u"a/b"},
      {"char left", [] { return CStringW(u"00120").TrimLeft(u'0'); }, u"120"},
      {"set", [] { return CStringW(u"{guid}").Trim(u"{}"); }, u"guid"},
      {"set right", [] { return CStringW(u"a.txt;;").TrimRight(u";."); }, u"a.txt"},
      {"NULL set", [] { return CStringW(u" a ").Trim(static_cast<const char16_t*>(nullptr)); }, u" a "},
  };
  RunTable(cases);
  EXPECT_EQ(CStringA(" \va\f\n").Trim(), "a");
  EXPECT_EQ(CStringA("\xc2\xa0x").Trim(), "\xc2\xa0x");  // UTF-8 bytes are never space
}

TEST(CString, Tokenize) {
  const CStringW path(u"/Music//Artist/");
  std::vector<CStringW> parts;
  int pos = 0;
  for (CStringW tok = path.Tokenize(u"/", pos); pos != -1; tok = path.Tokenize(u"/", pos)) parts.push_back(tok);
  EXPECT_EQ(parts, (std::vector<CStringW>{u"Music", u"Artist"}));

  pos = 0;
  EXPECT_EQ(CStringW(u"a, b").Tokenize(u", ", pos), u"a");
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(CStringW(u"a, b").Tokenize(u", ", pos), u"b");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(CStringW(u"a, b").Tokenize(u", ", pos), u"");
  EXPECT_EQ(pos, -1);

  // Only delimiters, an empty text, a start past the end: no token.
  for (const char16_t* text : {u"///", u"", u"ab"}) {
    pos = text[0] == u'a' ? 7 : 0;
    EXPECT_EQ(CStringW(text).Tokenize(u"/", pos), u"");
    EXPECT_EQ(pos, -1) << kp::Utf16ToUtf8Lossy(text);
  }

  // Empty delimiters: the rest, and the loop ends.
  pos = 1;
  EXPECT_EQ(CStringW(u"abc").Tokenize(u"", pos), u"bc");
  EXPECT_EQ(CStringW(u"abc").Tokenize(u"", pos), u"");
  EXPECT_EQ(pos, -1);

  pos = -1;
  EXPECT_THROW(path.Tokenize(u"/", pos), std::invalid_argument);
}

TEST(CString, CaseFoldingIsAsciiOnly) {
  CStringW s(u"MiXeD \u00c9\u00e9 \u0416");
  EXPECT_EQ(CStringW(s).MakeLower(), u"mixed \u00c9\u00e9 \u0416");
  EXPECT_EQ(CStringW(s).MakeUpper(), u"MIXED \u00c9\u00e9 \u0416");
  EXPECT_EQ(s.MakeReverse(), u"\u0416 \u00e9\u00c9 DeXiM");
  EXPECT_EQ(CStringA("AbC\xc3\x89").MakeLower(), "abc\xc3\x89");
}

TEST(CString, Comparisons) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int compare;
    int noCase;
  } cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"abc", u"abd", -1, -1},
      {u"ab", u"abc", -1, -1},
      {u"[", u"a", -1, -1},   // '[' sits between the cases: folding goes to lower case
      {u"\u00e9", u"\u00c9", 1, 1},
      {u"", nullptr, 0, 0},
      {u"a", nullptr, 1, 1},
      {u"\uffff", u"a", 1, 1},  // code units compare unsigned
  };
  for (const auto& c : cases) {
    const CStringW a(c.a);
    EXPECT_EQ(a.Compare(c.b), c.compare) << kp::Utf16ToUtf8Lossy(c.a);
    EXPECT_EQ(a.CompareNoCase(c.b), c.noCase) << kp::Utf16ToUtf8Lossy(c.a);
    EXPECT_EQ(a == c.b, c.compare == 0);
    EXPECT_EQ(a < CStringW(c.b), c.compare < 0);
    EXPECT_EQ(a > c.b, c.compare > 0);
  }
  EXPECT_TRUE(u"x" == CStringW(u"x"));
  EXPECT_TRUE(u"x" != CStringW(u"y"));
  EXPECT_EQ(CStringA("\xc3\xa9").Compare("z"), 1);  // bytes compare unsigned
  EXPECT_EQ(CStringA("ABC").CompareNoCase("abd"), -1);
}

TEST(CString, Concatenation) {
  const CStringW a(u"ab");
  EXPECT_EQ(a + CStringW(u"cd"), u"abcd");
  EXPECT_EQ(a + u"cd", u"abcd");
  EXPECT_EQ(u"cd" + a, u"cdab");
  EXPECT_EQ(a + u'!', u"ab!");
  EXPECT_EQ(u'!' + a, u"!ab");
  EXPECT_EQ(CStringW(u"x") + u"y" + u'z' + a, u"xyzab");
  CStringW s;
  s += a;
  s += u"-";
  s += u'c';
  s += static_cast<const char16_t*>(nullptr);
  s += s;
  EXPECT_EQ(s, u"ab-cab-c");
}

TEST(CString, FormatThroughThePlatformFormatter) {
  CStringW s;
  s.Format(u"%s [%s : %d] hr=0x%08x", CStringW(u"Open"), u"file.cpp", 42, 0x80004005u);
  EXPECT_EQ(s, u"Open [file.cpp : 42] hr=0x80004005");

  s.Format(u"<%s>", s.Left(4));  // an argument built from the target itself
  EXPECT_EQ(s, u"<Open>");
  s.Format(u"%s%s", s, s);
  EXPECT_EQ(s, u"<Open><Open>");

  s = u"n=";
  s.AppendFormat(u"%d, %hs", -7, CStringA("caf\xc3\xa9"));
  EXPECT_EQ(s, u"n=-7, caf\u00e9");
  s.Format(u"100%%");
  EXPECT_EQ(s, u"100%");

  // A format error leaves its marker in the text.
  s.Format(u"%d items", u"text");
  EXPECT_EQ(s.Find(u"<format error:"), 0);
  EXPECT_THROW(s.Format(nullptr), std::invalid_argument);

  CStringA n;
  n.Format("%s=%S", CStringA("k"), CStringW(u"\u00e9"));
  EXPECT_EQ(n, "k=\xc3\xa9");
  EXPECT_EQ(kp::Format(u"[%s]", CStringW(u"x")), u"[x]");
}

TEST(CString, BufferFunctions) {
  CStringW s(u"abc");
  char16_t* buf = s.GetBuffer(10);
  EXPECT_EQ(std::u16string_view(buf, 3), u"abc");  // the text is kept
  const char16_t text[] = u"hello";
  std::memcpy(buf, text, sizeof text);  // a NUL-terminated write, as a platform call does
  s.ReleaseBuffer();
  EXPECT_EQ(s, u"hello");
  EXPECT_EQ(s.GetLength(), 5);

  // Every unit written, no NUL: the buffer's own end bounds the text.
  buf = s.GetBuffer(3);
  EXPECT_EQ(s.GetLength(), 5);
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, u"he");

  buf = s.GetBufferSetLength(4);
  for (int i = 0; i < 4; ++i) buf[i] = u'w';
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s, u"wwww");

  EXPECT_THROW(s.ReleaseBuffer(9), std::invalid_argument);
  EXPECT_THROW(s.GetBuffer(-1), std::invalid_argument);
  EXPECT_EQ(s, u"wwww");

  s.Preallocate(100);
  s.Truncate(10);
  EXPECT_EQ(s, u"wwww");
  s.Truncate(1);
  EXPECT_EQ(s, u"w");
  s.ReleaseBufferSetLength(0);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, CopiesAreIndependentAndHashable) {
  CStringW a(u"one");
  CStringW b = a;
  b.SetAt(0, u'O');
  EXPECT_EQ(a, u"one");
  std::unordered_set<CStringW> set{a, b, CStringW(u"one")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<CStringW>()(a), std::hash<CStringW>()(CStringW(u"one")));
}

// String table block 2 of this test program (ids 16..31): id 17 is "Hello", id 18 "\u00e9".
alignas(4) const char16_t kStringBlock[] = {0, 5, u'H', u'e', u'l', u'l', u'o', 1, u'\u00e9'};
const kp::ResourceDef kStrings[] = {
    {nullptr, 6, nullptr, 2, 1033, reinterpret_cast<const BYTE*>(kStringBlock), sizeof kStringBlock},
};
const kp::ResourceRegistration kStringRegistration(kStrings, 1);

TEST(CString, LoadStringFromTheModuleTable) {
  CStringW s(u"old");
  EXPECT_TRUE(s.LoadString(17));
  EXPECT_EQ(s, u"Hello");
  EXPECT_TRUE(s.LoadString(kp_this_module(), 18));
  EXPECT_EQ(s, u"\u00e9");
  CStringA a;
  EXPECT_TRUE(a.LoadString(17));
  EXPECT_EQ(a, "Hello");

  // Missing: an empty slot, a missing block, another module's table.
  s = u"kept";
  for (UINT id : {16u, 19u, 40u}) EXPECT_FALSE(s.LoadString(id)) << id;
  EXPECT_FALSE(s.LoadString(GetModuleHandleW(u"libkp_win32.so"), 17));
  EXPECT_EQ(s, u"kept");
}

TEST(CString, BstrRoundTrip) {
  const char16_t withNul[] = u"a\0b";
  const CStringW s(withNul, 3);
  BSTR b = s.AllocSysString();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(CStringW::FromBSTR(b), s);  // all of it, the NUL too
  EXPECT_EQ(CStringW(b), u"a");         // the pointer form stops at the NUL

  EXPECT_EQ(CStringW(u"longer text").SetSysString(&b), b);
  EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"longer text");
  SysFreeString(b);

  BSTR empty = CStringW().AllocSysString();
  ASSERT_NE(empty, nullptr);  // an empty BSTR, not NULL
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  EXPECT_TRUE(CStringW::FromBSTR(nullptr).IsEmpty());

  BSTR narrow = CStringA("caf\xc3\xa9").AllocSysString();
  EXPECT_EQ(std::u16string_view(narrow, SysStringLen(narrow)), u"caf\u00e9");
  SysFreeString(narrow);
}

TEST(CString, ConversionHelpers) {
  CW2A narrow(u"A\u00e9\U0001F3B5");
  EXPECT_STREQ(narrow, "A\xc3\xa9\xf0\x9f\x8e\xb5");
  CA2W wide(static_cast<const char*>(narrow));
  EXPECT_EQ(std::u16string(wide), u"A\u00e9\U0001F3B5");
  EXPECT_STREQ(CW2A(nullptr), "");
}

}  // namespace
