#include <gtest/gtest.h>

#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace {

TEST(TextUtil, CaseFoldIsAsciiOnly) {
  EXPECT_TRUE(kp::EqualsNoCase(u"Software\\Classes", u"SOFTWARE\\classes"));
  EXPECT_FALSE(kp::EqualsNoCase(u"\u00e9", u"\u00c9"));  // no folding outside ASCII
  EXPECT_LT(kp::CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(kp::CompareNoCase(u"abcd", u"ABC"), 0);
}

struct Utf8Case {
  const char* bytes;
  bool valid;
  std::u16string text;
};

TEST(TextUtil, StrictUtf8Table) {
  const Utf8Case cases[] = {
      {"", true, u""},
      {"A\xc3\xa9", true, u"A\u00e9"},
      {"\xe2\x82\xac", true, u"\u20ac"},
      {"\xf0\x9f\x8e\xb5", true, u"\U0001F3B5"},
      {"\xc0\xaf", false, u""},              // overlong '/'
      {"\xe0\x80\xaf", false, u""},          // overlong, three bytes
      {"\xed\xa0\x80", false, u""},          // surrogate code point
      {"\xf4\x90\x80\x80", false, u""},      // above U+10FFFF
      {"\xe2\x82", false, u""},              // truncated
      {"\x80", false, u""},                  // stray continuation
      {"\xff", false, u""},
  };
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(kp::Utf8ToUtf16(c.bytes, out), c.valid) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(out, c.text);
      std::string back;
      ASSERT_TRUE(kp::Utf16ToUtf8(out, back));
      EXPECT_EQ(back, c.bytes);
    }
  }
}

TEST(TextUtil, LoneSurrogatesAreRefused) {
  std::string out;
  EXPECT_FALSE(kp::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), out));
  EXPECT_FALSE(kp::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)), out));
  EXPECT_EQ(kp::Utf16ToUtf8Lossy(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(TextUtil, EscapeControlsLeavesNoControlCharacterRaw) {
  const struct {
    std::string in, keep, out;
  } cases[] = {
      {"plain text \xc3\xa9\\", "", "plain text \xc3\xa9\\"},     // UTF-8 and backslashes stay
      {"red \x1b[31mX\x1b[0m", "", "red \\x1b[31mX\\x1b[0m"},       // a terminal sequence
      {"a\nb\rc\td", "\t", "a\\x0ab\\x0dc\td"},                    // line ends; TAB kept
      {"del\x7f c1\xc2\x9b[2J", "", "del\\x7f c1\\x9b[2J"},          // DEL and C1's CSI
      {"bad \xff\xc3", "", "bad \\xff\\xc3"},                         // not UTF-8
      {std::string("nul\0x", 5), "", "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(kp::EscapeControls(c.in, c.keep), c.out) << c.in;
}

TEST(LastError, IsPerThreadAndCloseHandleChecksHandles) {
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), E_ELEMENT_NOT_FOUND);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), 0x400);
}

}  // namespace
