#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <string>

#include <platform/win32/wcrt.h>

namespace {

TEST(WideStrings, CompareAndSearch) {
  EXPECT_EQ(kwcslen(u"abc"), 3u);
  EXPECT_EQ(kwcsnlen(u"abc", 2), 2u);
  EXPECT_LT(kwcscmp(u"abc", u"abd"), 0);
  EXPECT_GT(kwcscmp(u"\u00e9", u"z"), 0);  // code units compare unsigned
  EXPECT_EQ(kwcsncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(_wcsicmp(u"Global\\ABC", u"global\\abc"), 0);
  EXPECT_NE(_wcsicmp(u"\u00c9", u"\u00e9"), 0);  // ASCII folding only
  EXPECT_LT(_wcsicmp(u"ab", u"ABC"), 0);
  EXPECT_EQ(_wcsnicmp(u"HELLOx", u"helloy", 5), 0);
  const char16_t* s = u"a/b/c";
  EXPECT_EQ(kwcschr(s, u'/'), s + 1);
  EXPECT_EQ(kwcsrchr(s, u'/'), s + 3);
  EXPECT_EQ(kwcschr(s, u'\0'), s + 5);
  EXPECT_EQ(kwcschr(s, u'x'), nullptr);
  EXPECT_EQ(kwcsstr(s, u"b/c"), s + 2);
  EXPECT_EQ(kwcsstr(s, u""), s);
  EXPECT_EQ(kwcsstr(s, u"c/"), nullptr);
}

TEST(WideStrings, SecureCopiesEmptyTheDestinationOnFailure) {
  char16_t buf[4] = u"xyz";
  EXPECT_EQ(wcscpy_s(buf, u"abc"), 0);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(wcscpy_s(buf, u"abcd"), ERANGE);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(wcscpy_s(buf, nullptr), EINVAL);
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);

  EXPECT_EQ(wcscpy_s(buf, u"ab"), 0);
  EXPECT_EQ(wcscat_s(buf, u"c"), 0);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(wcscat_s(buf, u"d"), ERANGE);
  EXPECT_EQ(buf[0], u'\0');
  char16_t unterminated[2] = {u'a', u'b'};
  EXPECT_EQ(wcscat_s(unterminated, u""), EINVAL);

  EXPECT_EQ(wcsncpy_s(buf, u"abcdef", 2), 0);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(wcsncpy_s(buf, u"abcdef", 4), ERANGE);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(wcsncpy_s(buf, u"abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(wcsncpy_s(buf, u"ab", _TRUNCATE), 0);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(wcsncpy_s(nullptr, 0, nullptr, 0), 0);

  char16_t mixed[] = u"MiX\u00c9d";
  EXPECT_EQ(_wcslwr_s(mixed, 6), 0);
  EXPECT_EQ(std::u16string(mixed), u"mix\u00c9d");
  EXPECT_EQ(_wcsupr_s(mixed, 6), 0);
  EXPECT_EQ(std::u16string(mixed), u"MIX\u00c9D");
  EXPECT_EQ(_wcsupr_s(mixed, 3), EINVAL);  // no NUL within the size
  EXPECT_EQ(mixed[0], u'\0');
}

TEST(WideClass, Table) {
  struct Case {
    char16_t c;
    bool alpha, digit, space;
  };
  const Case cases[] = {
      {u'a', true, false, false},       {u'Z', true, false, false},
      {u'\u00e9', true, false, false},  {u'\u0416', true, false, false},  // Cyrillic Zhe
      {u'\u4e2d', true, false, false},  {u'\u3042', true, false, false},  // CJK, Hiragana
      {u'\u00aa', true, false, false},  {u'7', false, true, false},
      {u'\u0663', false, true, false},  {u'\uff15', false, true, false},  // Arabic-Indic, fullwidth
      {u'\u00b2', false, false, false},                                   // superscript: No, not Nd
      {u'_', false, false, false},      {u'-', false, false, false},
      {u'\u00d7', false, false, false}, {u'\u3001', false, false, false},  // sign, CJK comma
      {u' ', false, false, true},       {u'\t', false, false, true},
      {u'\r', false, false, true},      {u'\u00a0', false, false, true},
      {u'\u2007', false, false, true},  {u'\u2029', false, false, true},
      {u'\u3000', false, false, true},  {u'\u200b', false, false, false},
      {u'\u0085', false, false, false}, {u'\ufeff', false, false, false},
      {char16_t(0xD800), false, false, false}, {u'\0', false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(kiswalpha(c.c), c.alpha);
    EXPECT_EQ(kiswdigit(c.c), c.digit);
    EXPECT_EQ(kiswalnum(c.c), c.alpha || c.digit);
    EXPECT_EQ(kiswspace(c.c), c.space);
  }
  EXPECT_EQ(ktowupper(u'a'), u'A');
  EXPECT_EQ(ktowupper(u'\u00e9'), u'\u00e9');
  EXPECT_EQ(ktowlower(u'\u0416'), u'\u0416');
  EXPECT_EQ(ktowlower(u'Q'), u'q');
}

TEST(WideNumbers, StrtolTable) {
  struct Case {
    const char16_t* text;
    int base;
    LONG value;
    size_t used;  // characters consumed; 0: no number
    int err;
  };
  const Case cases[] = {
      {u"123", 10, 123, 3, 0},
      {u"  \t-42xyz", 10, -42, 6, 0},
      {u"\u3000+7", 10, 7, 3, 0},
      {u"0x1F", 0, 31, 4, 0},
      {u"0X1f", 16, 31, 4, 0},
      {u"1f", 16, 31, 2, 0},
      {u"017", 0, 15, 3, 0},
      {u"019", 0, 1, 2, 0},
      {u"0x", 16, 0, 1, 0},   // the 0 is the number
      {u"z", 36, 35, 1, 0},
      {u"2147483647", 10, INT32_MAX, 10, 0},
      {u"2147483648", 10, INT32_MAX, 10, ERANGE},
      {u"-2147483648", 10, INT32_MIN, 11, 0},
      {u"-99999999999999999999", 10, INT32_MIN, 21, ERANGE},
      {u"", 10, 0, 0, 0},
      {u"   ", 10, 0, 0, 0},
      {u"-", 10, 0, 0, 0},
      {u"+ 1", 10, 0, 0, 0},
      {u"abc", 10, 0, 0, 0},
      {u"\uff11", 10, 0, 0, 0},  // only ASCII digits convert
      {u"12", 1, 0, 0, EINVAL},
      {u"12", 37, 0, 0, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + kwcslen(c.text)));
    errno = 0;
    char16_t* end = nullptr;
    EXPECT_EQ(kwcstol(c.text, &end, c.base), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    EXPECT_EQ(errno, c.err);
  }
}

TEST(WideNumbers, OtherWidthsAndShortForms) {
  char16_t* end = nullptr;
  errno = 0;
  EXPECT_EQ(kwcstoul(u"4294967295", &end, 10), 0xFFFFFFFFu);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(kwcstoul(u"4294967296", &end, 10), 0xFFFFFFFFu);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(kwcstoul(u"-1", &end, 10), 0xFFFFFFFFu);  // negation in the unsigned type
  EXPECT_EQ(kwcstoll(u"-9223372036854775808", &end, 10), INT64_MIN);
  EXPECT_EQ(kwcstoll(u"9223372036854775808", &end, 10), INT64_MAX);
  EXPECT_EQ(kwcstoull(u"0xFFFFFFFFFFFFFFFF", &end, 0), UINT64_MAX);
  EXPECT_EQ(_wtoi(u" -17 apples"), -17);
  EXPECT_EQ(_wtoi(u"3000000000"), INT32_MAX);
  EXPECT_EQ(_wtol(u"0x10"), 0);  // base 10 only
  EXPECT_EQ(_wtoi64(u"12345678901"), 12345678901LL);
  EXPECT_EQ(_wtoi(u"x"), 0);
}

TEST(WideNumbers, StrtodIsLocaleFree) {
  char16_t* end = nullptr;
  const char16_t* s = u" -1.5e3,7";
  EXPECT_DOUBLE_EQ(kwcstod(s, &end), -1500.0);
  EXPECT_EQ(end, s + 7);
  s = u"3,5";
  EXPECT_DOUBLE_EQ(kwcstod(s, &end), 3.0);
  EXPECT_EQ(end, s + 1);
  s = u"0x1p4";
  EXPECT_DOUBLE_EQ(kwcstod(s, &end), 16.0);
  s = u"1.25\u00e9";
  EXPECT_DOUBLE_EQ(kwcstod(s, &end), 1.25);
  EXPECT_EQ(end, s + 4);
  s = u"x";
  EXPECT_EQ(kwcstod(s, &end), 0.0);
  EXPECT_EQ(end, s);
  errno = 0;
  EXPECT_TRUE(std::isinf(kwcstod(u"1e999", &end)));
  EXPECT_EQ(errno, ERANGE);
}

TEST(WideScan, W3CDateTable) {
  struct Case {
    const char16_t* text;
    int result;
    SHORT fields[6];
    const char16_t* suffix;
  };
  const Case cases[] = {
      {u"2024-03-05T10:20:30Z", 7, {2024, 3, 5, 10, 20, 30}, u"Z"},
      {u"2024-03-05T10:20:30+02:00", 7, {2024, 3, 5, 10, 20, 30}, u"+02:00"},
      {u"2024-03-05T10:20:30.123456789", 7, {2024, 3, 5, 10, 20, 30}, u".12345"},
      {u"2024-03-05T10:20:30", 6, {2024, 3, 5, 10, 20, 30}, u""},
      {u"2024-03-05", 3, {2024, 3, 5, -1, -1, -1}, u""},
      {u"20240305", 1, {2024, -1, -1, -1, -1, -1}, u""},  // width 4 stops the year
      {u"2024/03/05", 1, {2024, -1, -1, -1, -1, -1}, u""},
      {u"x2024", 0, {-1, -1, -1, -1, -1, -1}, u""},
      {u"", EOF, {-1, -1, -1, -1, -1, -1}, u""},
      {u"   ", EOF, {-1, -1, -1, -1, -1, -1}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + kwcslen(c.text)));
    SHORT f[6] = {-1, -1, -1, -1, -1, -1};
    char16_t suffix[7] = {};
    EXPECT_EQ(swscanf_s(c.text, u"%04hd-%02hd-%02hdT%02hd:%02hd:%02hd%06ls", &f[0], &f[1], &f[2], &f[3],
                        &f[4], &f[5], suffix, 7u),
              c.result);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], c.fields[i]) << i;
    EXPECT_EQ(std::u16string(suffix), c.suffix);
  }
}

TEST(WideScan, BuffersSizesAndTypes) {
  char16_t small[3] = u"xx";
  SHORT year = 0;
  // A text that does not fit fails its conversion and leaves an empty buffer.
  EXPECT_EQ(swscanf_s(u"2024abcdef", u"%4hd%ls", &year, small, 3), 1);
  EXPECT_EQ(small[0], u'\0');

  int i = 0;
  unsigned u = 0, x = 0;
  char16_t c[2] = {};
  char16_t word[8] = {};
  int consumed = 0;
  EXPECT_EQ(swscanf_s(u" -12 34 ff Qrest of", u"%d %u %x %c%s%n", &i, &u, &x, c, 2, word, 8, &consumed), 5);
  EXPECT_EQ(i, -12);
  EXPECT_EQ(u, 34u);
  EXPECT_EQ(x, 0xFFu);
  EXPECT_EQ(c[0], u'Q');
  EXPECT_EQ(std::u16string(word), u"rest");
  EXPECT_EQ(consumed, 16);

  LONGLONG big = 0;
  double d = 0;
  float fl = 0;
  EXPECT_EQ(swscanf_s(u"9000000000 2.5 0.25", u"%lld %lf %f", &big, &d, &fl), 3);
  EXPECT_EQ(big, 9000000000LL);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(fl, 0.25f);

  char16_t set[8] = {};
  EXPECT_EQ(swscanf_s(u"abc123", u"%*[a-z]%[0-9]", set, 8), 1);
  EXPECT_EQ(std::u16string(set), u"123");
  EXPECT_EQ(swscanf_s(u"100%", u"%d%%", &i), 1);

  // A target of the wrong width stops the scan with EINVAL instead of writing through it.
  errno = 0;
  EXPECT_EQ(swscanf_s(u"1 2", u"%d %hd", &i, &i), 1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(swscanf_s(u"abc", u"%s", word), 0);  // size missing
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  const int constant = 0;
  EXPECT_EQ(swscanf_s(u"5", u"%d", &constant), 0);
  EXPECT_EQ(errno, EINVAL);
}

TEST(WideErrorText, WindowsTexts) {
  struct Case {
    int err;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"No error"},
      {ENOENT, u"No such file or directory"},
      {EACCES, u"Permission denied"},
      {ENOMEM, u"Not enough space"},
      {EBUSY, u"Resource device"},
      {ENAMETOOLONG, u"Filename too long"},
      {ENOTEMPTY, u"Directory not empty"},
      {EILSEQ, u"Illegal byte sequence"},
      {ETXTBSY, u"Unknown error"},
      {-1, u"Unknown error"},
      {100000, u"Unknown error"},
  };
  for (const auto& c : cases) {
    char16_t buf[64];
    EXPECT_EQ(_wcserror_s(buf, 64, c.err), 0);
    EXPECT_EQ(std::u16string(buf), c.text) << c.err;
    EXPECT_EQ(std::u16string(_wcserror(c.err)), c.text);
  }
  char16_t shortBuf[5];
  EXPECT_EQ(_wcserror_s(shortBuf, 5, EACCES), 0);
  EXPECT_EQ(std::u16string(shortBuf), u"Perm");
  EXPECT_EQ(_wcserror_s(nullptr, 5, EACCES), EINVAL);
  EXPECT_EQ(_wcserror_s(shortBuf, 0, EACCES), EINVAL);
}

}  // namespace
