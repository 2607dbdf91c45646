#include <gtest/gtest.h>

#include <platform/win32/basetypes.h>
#include <platform/win32/format.h>
#include <platform/win32/textutil.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using kp::FormatArg;

std::string Show(std::u16string_view s) { return kp::Utf16ToUtf8Lossy(s); }

enum class Color : uint8_t { kRed = 3 };

struct WideCase {
  const char16_t* fmt;
  std::vector<FormatArg> args;
  std::u16string expected;
};

// What the Windows run time prints for each format.
TEST(Format, WideConversionsTable) {
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  int object = 0;
  const std::u16string owned = u"owned";
  const std::string narrowOwned = "narrow";
  const WideCase cases[] = {
      {u"plain text", {}, u"plain text"},
      {u"%08x", {-2147467259}, u"80004005"},
      {u"Unknown error 0x%0lX", {0x80004005u}, u"Unknown error 0x80004005"},
      {u"%5.2f", {3.14159}, u" 3.14"},
      {u"%5.10f|%.8f", {3.14159, 1.5}, u"3.1415900000|1.50000000"},
      {u"%-6s|%6s|%06s", {u"ab", u"cd", u"ef"}, u"ab    |    cd|0000ef"},
      {u"%+d %+d % d %d", {5, -5, 42, 0}, u"+5 -5  42 0"},
      {u"%05d|%-5d|%5d|%-05d|", {-42, 3, -7, 3}, u"-0042|3    |   -7|3    |"},
      {u"%.3d|%08.3d|%.0d|%.0x", {7, 7, 0, 0}, u"007|     007||"},
      {u"%#x %#X %#x %#o %#o %o", {255, 255, 0, 8, 0, 8}, u"0xff 0XFF 0 010 0 10"},
      {u"%#06x", {15}, u"0x000f"},
      {u"%e|%E|%.2e|%+.3e", {12345.678, 0.000123, 1e100, 0.0}, u"1.234568e+04|1.230000E-04|1.00e+100|+0.000e+00"},
      {u"%g|%g|%g|%g|%g", {0.0001, 1e-5, 123456789.0, 100000.0, 1e6}, u"0.0001|1e-05|1.23457e+08|100000|1e+06"},
      {u"%G|%.3g|%.0g|%#g|%#.3g", {1e-10, 3.14159, 2.6e3, 1.0, 1e-5}, u"1E-10|3.14|3e+03|1.00000|1.00e-05"},
      {u"%#.0f|%#.0e|%f", {3.0, 3.0, -0.0}, u"3.|3.e+00|-0.000000"},
      {u"%f|%F|%5f", {HUGE_VAL, HUGE_VAL, -HUGE_VAL}, u"inf|INF| -inf"},
      {u"%f|%f", {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()},
       u"nan|-nan(ind)"},
      {u"%a|%.1a|%A", {1.0, 1.5, 0.5}, u"0x1.0000000000000p+0|0x1.8p+0|0X1.0000000000000P-1"},
      {u"%.3s|%.0s|%.9s", {u"abcdef", u"abc", u"abc"}, u"abc||abc"},
      {u"%.3s", {unterminated}, u"abc"},                   // read no further than the precision
      {u"%.1s|", {u"\U0001F3B5x"}, u"|"},                   // never half a surrogate pair
      {u"%.2s|", {u"a\U0001F3B5"}, u"a|"},
      {u"%*d|%-*d|%*d|", {5, 42, 4, 7, -3, 1}, u"   42|7   |1  |"},
      {u"%-*.*s|%.*s|", {6, 2, u"abcdef", -1, u"xyz"}, u"ab    |xyz|"},
      {u"%lld|%I64u|%I64d", {INT64_MIN, UINT64_MAX, INT64_MAX}, u"-9223372036854775808|18446744073709551615|9223372036854775807"},
      {u"%Iu %zu %I32d %llx", {size_t{7}, size_t{8}, -9, uint64_t{0xABCDEF0123}}, u"7 8 -9 abcdef0123"},
      {u"%d|%u|%x|%d", {0x80000000u, -1, int64_t{-1}, int64_t{5}}, u"-2147483648|4294967295|ffffffff|5"},
      {u"%hd|%hu|%hhd|%hhx", {40000, -1, 200, -1}, u"-25536|65535|-56|ff"},
      {u"%d %d %d %d", {true, Color::kRed, u'A', 'B'}, u"1 3 65 66"},
      {u"%hs|%S|%hs|%hs", {"narrow", narrowOwned, "\xc3\xa9", "a\xff"}, u"narrow|narrow|\u00e9|a\uFFFD"},
      {u"%.2hs|%.1hs|", {"\xc3\xa9!", "\xc3\xa9"}, u"\u00e9||"},  // bytes, whole characters only
      {u"%s|%ls|%ws|%s", {owned, std::u16string_view(u"view"), u"w", std::u16string_view()}, u"owned|view|w|"},
      {u"%c%c%hc%C%lc|%3c|%-3c|", {u'A', 66, 'z', 'q', u'\u00e9', u'x', u'y'}, u"ABzq\u00e9|  x|y  |"},
      {u"%c", {'\xe9'}, u"\uFFFD"},  // a lone byte above 0x7F is no UTF-8 character
      {u"100%% %5%", {}, u"100% %"},
      {u"%p|%p|%20p", {reinterpret_cast<void*>(0x1234), nullptr, reinterpret_cast<void*>(0xABCDEF)},
       u"0000000000001234|0000000000000000|    0000000000ABCDEF"},
      {u"%s|%hs|%s|%.3s", {static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr), nullptr,
                           static_cast<const char16_t*>(nullptr)},
       u"(null)|(null)|(null)|(nu"},
      {u"%04d-%02d-%02d\t%02d:%02d:%02d.%04d\t%s\t%d\t%s\n",
       {WORD(2024), WORD(3), WORD(9), WORD(7), WORD(5), WORD(1), WORD(42), u"INFO", DWORD(1234), u"text"},
       u"2024-03-09\t07:05:01.0042\tINFO\t1234\ttext\n"},
      {u"%s [%s : %d] hr=0x%08x", {u"f", u"file.cpp", 12, HRESULT(0x80070002)}, u"f [file.cpp : 12] hr=0x80070002"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    EXPECT_TRUE(kp::FormatInto(out, c.fmt, c.args)) << Show(c.fmt) << " -> " << Show(out);
    EXPECT_EQ(out, c.expected) << Show(c.fmt) << " -> " << Show(out);
  }
  // %p of the pointer behind a C string is its address.
  EXPECT_EQ(kp::Format(u"%p", &object), kp::Format(u"%p", reinterpret_cast<uintptr_t>(&object)));
}

TEST(Format, ErrorsTable) {
  int target = 0;
  const WideCase cases[] = {
      {u"n=%d", {u"x"}, u"n=<format error: %d needs an integer, got a wide string>"},
      {u"%s", {5}, u"<format error: %s needs a wide string, got an integer>"},
      {u"%s", {'c'}, u"<format error: %s needs a wide string, got a narrow character>"},
      {u"%s", {&target}, u"<format error: %s needs a wide string, got a pointer>"},
      {u"%hs", {u"w"}, u"<format error: %hs needs a narrow string, got a wide string>"},
      {u"%S", {static_cast<const char16_t*>(nullptr)}, u"<format error: %S needs a narrow string, got a wide string>"},
      {u"%f", {1}, u"<format error: %f needs a floating-point number, got an integer>"},
      {u"%x", {1.5}, u"<format error: %x needs an integer, got a floating-point number>"},
      {u"%d", {nullptr}, u"<format error: %d needs an integer, got nullptr>"},
      {u"%c", {u"s"}, u"<format error: %c needs a character, got a wide string>"},
      {u"%p", {std::u16string_view(u"v")}, u"<format error: %p needs a pointer, got a wide string>"},
      {u"a%d b%d", {1}, u"a1 b<format error: %d needs argument 2, only 1 given>"},
      {u"%*d", {3}, u"<format error: %*d needs argument 2, only 1 given>"},
      {u"%d", {1, 2}, u"1<format error: 1 surplus argument>"},
      {u"x", {1, 2}, u"x<format error: 2 surplus arguments>"},
      {u"%d", {int64_t{1} << 32}, u"<format error: %d needs a value that fits 32 bits, got 4294967296>"},
      {u"%u", {INT64_MIN}, u"<format error: %u needs a value that fits 32 bits, got -9223372036854775808>"},
      {u"%hd", {70000}, u"<format error: %hd needs a value that fits 16 bits, got 70000>"},
      {u"%hhu", {-129}, u"<format error: %hhu needs a value that fits 8 bits, got -129>"},
      {u"%c", {70000}, u"<format error: %c needs a value that fits 16 bits, got 70000>"},
      {u"%hc", {300}, u"<format error: %hc needs a value that fits 8 bits, got 300>"},
      {u"%k", {1}, u"<format error: %k is not a known conversion>"},
      {u"%n", {&target}, u"<format error: %n is not supported>"},
      {u"abc%", {}, u"abc<format error: % is incomplete at the end of the format>"},
      {u"%-5", {1}, u"<format error: %-5 is incomplete at the end of the format>"},
      {u"%hf", {1.0}, u"<format error: %hf has a length modifier that does not apply>"},
      {u"%Ls", {u"x"}, u"<format error: %Ls has a length modifier that does not apply>"},
      {u"%lp", {&target}, u"<format error: %lp has a length modifier that does not apply>"},
      {u"%*d", {u"x", 1}, u"<format error: %*d needs an integer for its width, got a wide string>"},
      {u"%.*f", {uint64_t{1} << 40, 1.0}, u"<format error: %.*f needs a 32-bit precision, got 1099511627776>"},
      {u"%99999999d", {1}, u"<format error: %99999999d has a width or precision above 1048576>"},
      {u"%*d", {2000000, 1}, u"<format error: %*d has a width or precision above 1048576>"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_FALSE(kp::FormatInto(out, c.fmt, c.args)) << Show(c.fmt);
    EXPECT_EQ(out, c.expected) << Show(c.fmt) << " -> " << Show(out);
  }
}

TEST(Format, NarrowFormatterSwapsTheStringDefaults) {
  const char unterminated[2] = {'x', 'y'};
  const std::string owned = "b";
  const std::u16string wideOwned = u"\U0001F3B5";
  struct NarrowCase {
    const char* fmt;
    std::vector<FormatArg> args;
    std::string expected;
  };
  const NarrowCase cases[] = {
      {"%s|%hs|%-4s|", {"a", owned, std::string_view("c")}, "a|b|c   |"},
      {"%S|%ls|%ws", {u"\u00e9", wideOwned, u"\xD800"}, "\xc3\xa9|\xf0\x9f\x8e\xb5|\xef\xbf\xbd"},
      {"%c%C%hc%lc", {'x', u'\u20ac', 'y', u'z'}, "x\xe2\x82\xacyz"},
      {"%.1s|%.2s|%.2s", {"\xc3\xa9", "\xc3\xa9", unterminated}, "|\xc3\xa9|xy"},
      {"IDispatch error #%d", {0x80040203 - 0x80040200}, "IDispatch error #3"},
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(kp::FormatIntoA(out, c.fmt, c.args)) << c.fmt;
    EXPECT_EQ(out, c.expected) << c.fmt;
  }
  std::string out;
  EXPECT_FALSE(kp::FormatIntoA(out, "v=%s", std::vector<FormatArg>{u"wide"}));
  EXPECT_EQ(out, "v=<format error: %s needs a narrow string, got a wide string>");
}

}  // namespace

namespace demo {
// A string class of another library, passed to %s through the ADL extension point.
struct Name {
  std::u16string text;
};
kp::FormatArg FormatArgOf(const Name& n) { return std::u16string_view(n.text); }
}  // namespace demo

namespace {

TEST(Format, VariadicFrontEndAndExtensionPoint) {
  EXPECT_EQ(kp::Format(u"%s=%d", demo::Name{u"count"}, 3), u"count=3");
  EXPECT_EQ(kp::Format(u"%s", std::u16string(u"temporary")), u"temporary");
  EXPECT_EQ(kp::Format(u"no args"), u"no args");
  EXPECT_EQ(kp::FormatA("%d-%s", 1, "x"), "1-x");
  EXPECT_EQ(kp::Format(u"%d"), u"<format error: %d needs argument 1, only 0 given>");
}

TEST(FormatBuffer, SwprintfSFitsOrFailsWhole) {
  char16_t buf[6];
  EXPECT_EQ(swprintf_s(buf, 6, u"%d-%s", 12, u"ab"), 5);
  EXPECT_EQ(std::u16string(buf), u"12-ab");
  EXPECT_EQ(swprintf_s(buf, u"%s", u"abcde"), 5);  // array form: the size is the array's

  errno = 0;
  EXPECT_EQ(swprintf_s(buf, 6, u"%s", u"abcdef"), -1);  // no room for the NUL
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buf[0], u'\0');

  buf[0] = u'x';
  errno = 0;
  EXPECT_EQ(swprintf_s(buf, u"%d", u"bad"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(buf[0], u'\0');

  errno = 0;
  EXPECT_EQ(swprintf_s(buf, 6, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(swprintf_s(nullptr, 6, u"x"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(FormatBuffer, SnwprintfSTruncation) {
  char16_t buf[5];
  EXPECT_EQ(_snwprintf_s(buf, 5, _TRUNCATE, u"%s", u"abcd"), 4);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(_snwprintf_s(buf, _TRUNCATE, u"%s", u"abcdefg"), -1);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(_snwprintf_s(buf, 5, _TRUNCATE, u"abc\U0001F3B5"), -1);  // the pair does not fit: left out whole
  EXPECT_EQ(std::u16string(buf), u"abc");

  // An explicit count cuts the result and says so; a short result is returned as is.
  EXPECT_EQ(_snwprintf_s(buf, 5, 2, u"%d", 12345), -1);
  EXPECT_EQ(std::u16string(buf), u"12");
  EXPECT_EQ(_snwprintf_s(buf, 5, 4, u"%d", 12), 2);
  EXPECT_EQ(std::u16string(buf), u"12");

  // A count that lets the result overrun the buffer is the swprintf_s failure.
  errno = 0;
  EXPECT_EQ(_snwprintf_s(buf, 5, 10, u"%s", u"abcdefg"), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buf[0], u'\0');

  EXPECT_EQ(_scwprintf(u"%d-%s", 123, u"xy"), 6);
  errno = 0;
  EXPECT_EQ(_scwprintf(u"%q"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(FormatBuffer, NarrowTwinsNeverSplitUtf8) {
  char buf[4];
  EXPECT_EQ(sprintf_s(buf, "%d", 123), 3);
  EXPECT_STREQ(buf, "123");
  errno = 0;
  EXPECT_EQ(sprintf_s(buf, 4, "%d", 1234), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(_snprintf_s(buf, _TRUNCATE, "a%s", "\xe2\x82\xac"), -1);  // the euro sign needs 3 bytes
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(_scprintf("%s!", "abc"), 4);
}

}  // namespace
