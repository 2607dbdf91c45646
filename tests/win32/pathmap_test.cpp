#include <gtest/gtest.h>

#include <sys/stat.h>

#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "filefixture.h"

namespace {

struct MapCase {
  std::u16string text;
  DWORD err;
  std::string mapped;
  const char* drives = nullptr;
  const char* uncRoot = nullptr;
};

class PathMap : public FileFixture {};

TEST_F(PathMap, Table) {
  const std::u16string over(32768, u'a');
  const std::u16string longest = u"C:\\" + std::u16string(32764, u'a');
  const MapCase cases[] = {
      // The utility library's own examples.
      {u"C:\\a\\b.txt", 0, "/a/b.txt"},
      {u"b.txt", 0, "b.txt"},
      {u"C:\\a\\.profile", 0, "/a/.profile"},
      {u"C:\\a.b\\c", 0, "/a.b/c"},
      {u"C:\\a\\b.tar.gz", 0, "/a/b.tar.gz"},
      {u"C:\\a\\b.", 0, "/a/b"},  // a trailing dot names the same file, as on the platform
      {u"C:/a/b", 0, "/a/b"},
      {u"\\\\?\\C:\\a\\b", 0, "/a/b"},
      {u"a\\b", 0, "a/b"},
      {u"C:\\t\\song.mp3", 0, "/t/song.mp3"},
      {u"C:\\x\\y\\z", 0, "/x/y/z"},
      {u"C:\\", 0, "/"},
      {u"C:\\a\\", 0, "/a/"},
      {u"\\\\srv\\share\\x", 0, "/net/srv/share/x", nullptr, "/net"},
      {u"\\\\?\\UNC\\srv\\share\\x", 0, "/net/srv/share/x", nullptr, "/net/"},
      {u"\\\\srv\\share\\x", ERROR_BAD_NETPATH, ""},
      {u"\\\\?\\UNC\\srv\\share\\x", ERROR_BAD_NETPATH, ""},
      // Drives, roots, relative texts.
      {u"c:", 0, "/"},
      {u"C:foo", 0, "/foo"},
      {u"\\x\\y", 0, "/x/y"},
      {u"D:\\x", 0, "/mnt/data/x", "D=/mnt/data;t=/tmp/t/"},
      {u"d:\\x", 0, "/mnt/data/x", "D=/mnt/data;t=/tmp/t/"},
      {u"T:\\", 0, "/tmp/t", "D=/mnt/data;t=/tmp/t/"},
      {u"C:\\x", 0, "/x", "D=/mnt/data"},
      {u"D:\\..\\..\\x", 0, "/mnt/data/x", "D=/mnt/data"},
      {u"..\\x", 0, "../x"},
      {u".\\a\\..\\..\\..\\b", 0, "../../b"},
      {u".", 0, "."},
      // Lexical resolution of plain paths, none in "\\?\" ones.
      {u"C:\\a\\..\\..\\b", 0, "/b"},
      {u"C:\\a\\.\\b\\.\\", 0, "/a/b/"},
      {u"C:\\a\\\\b", 0, "/a/b"},
      {u"C:\\a.\\b. .", 0, "/a/b"},
      {u"C:\\a...\\b", 0, "/a.../b"},
      {u"\\\\srv\\share\\..\\..\\x", 0, "/net/srv/share/x", nullptr, "/net"},
      {u"\\\\?\\C:\\a\\b. ", 0, "/a/b. "},
      {u"\\\\?\\C:\\a\\..\\b", ERROR_INVALID_NAME, ""},
      {u"\\\\?\\C:\\a\\.\\b", ERROR_INVALID_NAME, ""},
      {u"\\\\?\\UNC\\srv\\..\\x", ERROR_INVALID_NAME, "", nullptr, "/net"},
      {u"\\\\..\\share\\x", ERROR_INVALID_NAME, "", nullptr, "/net"},
      {u"\\\\?\\relative\\x", ERROR_INVALID_NAME, ""},
      {u"\\\\.\\COM1", ERROR_INVALID_NAME, ""},
      // Text that cannot be a name.
      {u"", ERROR_PATH_NOT_FOUND, ""},
      {std::u16string(u"C:\\a\0b", 6), ERROR_INVALID_NAME, ""},
      {u"C:\\a" + std::u16string(1, char16_t(0xD800)), ERROR_INVALID_NAME, ""},
      {u"C:\\" + std::u16string(1, char16_t(0xDC00)) + u"x", ERROR_INVALID_NAME, ""},
      {u"C:\\caf\u00e9\\\U0001F3B5", 0, "/caf\xc3\xa9/\xf0\x9f\x8e\xb5"},
      {over, ERROR_FILENAME_EXCED_RANGE, ""},
      {longest, 0, "/" + std::string(32764, 'a')},
  };
  for (const auto& c : cases) {
    c.drives ? setenv("KPLATFORM_DRIVES", c.drives, 1) : unsetenv("KPLATFORM_DRIVES");
    c.uncRoot ? setenv("KPLATFORM_UNC_ROOT", c.uncRoot, 1) : unsetenv("KPLATFORM_UNC_ROOT");
    std::string out = "unchanged";
    const std::string shown = kp::Utf16ToUtf8Lossy(c.text.substr(0, 60));
    EXPECT_EQ(kp::MapWindowsPath(c.text, out), c.err) << shown;
    if (c.err == 0) {
      EXPECT_EQ(out, c.mapped) << shown;
    }
  }
}

TEST_F(PathMap, LinuxPathsShowAsWindowsTextsThatMapBack) {
  setenv("KPLATFORM_DRIVES", "D=/mnt/data;E=/mnt/data/deep", 1);
  setenv("KPLATFORM_UNC_ROOT", "/net", 1);
  const std::pair<const char*, std::u16string> cases[] = {
      {"/home/user", u"C:\\home\\user"},
      {"/", u"C:\\"},
      {"//home//user/", u"C:\\home\\user"},
      {"/mnt/data", u"D:\\"},
      {"/mnt/data/x", u"D:\\x"},
      {"/mnt/data/deep/y", u"E:\\y"},  // the longest match wins
      {"/mnt/database", u"C:\\mnt\\database"},
      {"/net/srv/share/z", u"\\\\srv\\share\\z"},
      {"/net/srv", u"C:\\net\\srv"},  // no share: not a network path
  };
  for (const auto& [lp, windows] : cases) {
    std::u16string out;
    ASSERT_EQ(kp::LinuxToWindowsPath(lp, out), ERROR_SUCCESS) << lp;
    EXPECT_EQ(out, windows) << lp;
    std::string back;
    ASSERT_EQ(kp::MapWindowsPath(out, back), ERROR_SUCCESS);
    std::string expected;
    for (char ch : std::string(lp))
      if (ch != '/' || expected.empty() || expected.back() != '/') expected += ch;
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(back, expected);
  }
  setenv("KPLATFORM_DRIVES", "C=/srv/c", 1);
  std::u16string out;
  ASSERT_EQ(kp::LinuxToWindowsPath("/etc/x", out), ERROR_SUCCESS);
  EXPECT_EQ(out, u"\\etc\\x");  // no drive holds it: a rooted text, which maps back to /etc/x
  EXPECT_EQ(kp::LinuxToWindowsPath("relative", out), ERROR_BAD_PATHNAME);
  EXPECT_EQ(kp::LinuxToWindowsPath("/bad\xff", out), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(PathMap, FullPathNamesResolveAgainstTheCurrentFolder) {
  ASSERT_EQ(mkdir(L("cur").c_str(), 0700), 0);
  ASSERT_EQ(chdir(L("cur").c_str()), 0);
  const std::u16string cwd = W("cur");
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"x.txt", cwd + u"\\x.txt"},
      {u"..\\y", W("y")},
      {u"a\\.\\b\\", cwd + u"\\a\\b\\"},
      {u"\\etc\\hosts", u"C:\\etc\\hosts"},
      {u"d:/a/../b", u"d:\\b"},
      {u"C:", u"C:\\"},
      {u"\\\\srv\\share\\..\\q", u"\\\\srv\\share\\q"},
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},  // given back as it is
  };
  for (const auto& [in, expected] : cases) {
    char16_t buf[MAX_PATH];
    LPWSTR part = nullptr;
    const DWORD n = GetFullPathNameW(in.c_str(), MAX_PATH, buf, &part);
    ASSERT_EQ(n, expected.size()) << kp::Utf16ToUtf8Lossy(in);
    EXPECT_EQ(std::u16string(buf, n), expected);
    if (expected.back() == u'\\')
      EXPECT_EQ(part, nullptr);
    else
      EXPECT_EQ(std::u16string(part), expected.substr(expected.find_last_of(u'\\') + 1));
  }
  // Too small a buffer: the size needed with the NUL, and the buffer untouched.
  char16_t small[4] = {u'z', 0, 0, 0};
  EXPECT_EQ(GetFullPathNameW(u"x.txt", 4, small, nullptr), cwd.size() + 7);
  EXPECT_EQ(small[0], u'z');
  EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

}  // namespace
