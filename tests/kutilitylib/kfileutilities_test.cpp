#include <kutilitylib/kfileutilities.h>

#include "kstatefixture.h"

#include <platform/win32/fileapi.h>
#include <platform/win32/textutil.h>

#include <platform/win32/systime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace {

using FU = CKFileUtilities;

struct PathCase {
  const char* function;
  CStringW (*fn)(const CStringW&);
  const char16_t* in;
  const char16_t* out;
};

CStringW RemovePrefix(const CStringW& path) {
  CStringW copy = path;
  return FU::RemoveUnicodePath(copy);
}

CStringW EnsureSeparator(const CStringW& path) {
  CStringW copy = path;
  FU::EnsurePathSeparatorAtEnd(copy, u"\\");
  return copy;
}

TEST(KFileUtilitiesPaths, Table) {
  const PathCase cases[] = {
      {"GetFilenameFromPath", FU::GetFilenameFromPath, u"C:\\a\\b.txt", u"b.txt"},
      {"GetFilenameFromPath", FU::GetFilenameFromPath, u"b.txt", u"b.txt"},
      {"GetFilenameFromPath", FU::GetFilenameFromPath, u"C:/a/b.txt", u"b.txt"},
      {"GetPathFromFilename", FU::GetPathFromFilename, u"C:\\a\\b.txt", u"C:\\a\\"},
      {"GetPathFromFilename", FU::GetPathFromFilename, u"b.txt", u""},
      {"GetFileExtension", FU::GetFileExtension, u"C:\\a\\.profile", u""},
      {"GetFileExtension", FU::GetFileExtension, u"C:\\a.b\\c", u""},
      {"GetFileExtension", FU::GetFileExtension, u"C:\\a\\b.tar.gz", u".gz"},
      {"GetFileExtension", FU::GetFileExtension, u"C:\\a\\b.", u"."},
      {"GetFileExtension", FU::GetFileExtension, u".mp3", u""},
      {"GetFilenameWithoutExtension", FU::GetFilenameWithoutExtension, u"C:\\a\\b.tar.gz", u"b.tar"},
      {"GetFilenameWithoutExtension", FU::GetFilenameWithoutExtension, u"C:\\a\\.profile", u""},
      {"GetFilenameWithoutExtension", FU::GetFilenameWithoutExtension, u"C:\\a.b\\c", u"c"},
      {"GetUnicodePath", FU::GetUnicodePath, u"C:/a/b", u"\\\\?\\C:\\a\\b"},
      {"GetUnicodePath", FU::GetUnicodePath, u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\x"},
      {"GetUnicodePath", FU::GetUnicodePath, u"a\\b", u"a\\b"},
      {"GetUnicodePath", FU::GetUnicodePath, u"\\\\?\\C:\\a", u"\\\\?\\C:\\a"},
      {"GetUnicodePath", FU::GetUnicodePath, u"\\a", u"\\a"},
      {"RemoveUnicodePath", RemovePrefix, u"\\\\?\\C:\\a\\b", u"C:\\a\\b"},
      {"RemoveUnicodePath", RemovePrefix, u"\\\\?\\UNC\\srv\\share\\x", u"\\\\srv\\share\\x"},
      {"RemoveUnicodePath", RemovePrefix, u"C:\\a", u"C:\\a"},
      {"SetPathSeparator", FU::SetPathSeparator, u"C:/a\\b/c", u"C:\\a\\b\\c"},
      {"EnsurePathSeparatorAtEnd", EnsureSeparator, u"C:\\a", u"C:\\a\\"},
      {"EnsurePathSeparatorAtEnd", EnsureSeparator, u"C:/a/", u"C:/a/"},
      {"EnsurePathSeparatorAtEnd", EnsureSeparator, u"", u""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.fn(c.in), CStringW(c.out)) << c.function << "(" << Narrow(c.in) << ")";
  }
}

TEST(KFileUtilitiesPaths, ConcatPathname) {
  struct {
    const char16_t* first;
    const char16_t* second;
    const char16_t* out;
  } const cases[] = {
      {u"C:\\a", u"\\b", u"C:\\a\\b"}, {u"C:\\a\\", u"b", u"C:\\a\\b"}, {u"", u"", u""},
      {u"C:\\a", u"", u"C:\\a"},       {u"C:\\a/", u"//b", u"C:\\a//b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FU::ConcatPathname(c.first, c.second), CStringW(c.out)) << Narrow(c.first) << " + " << Narrow(c.second);
  }
  const CKException e = CatchK([] { FU::ConcatPathname(u"", u"b"); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{1010, 1005}));
  EXPECT_EQ(EntryChild(e, 1010, u"CKFileUtilities::ConcatPathname()str2"), u"b");
  EXPECT_EQ(EntryChild(e, 1010, u"CKFileUtilities::ConcatPathname()str1"), u"");
}

TEST(KFileUtilitiesPaths, RelativeAndUrl) {
  struct {
    const char16_t* path;
    bool relative;
  } const cases[] = {{u"", true}, {u"C:\\a", false}, {u"c:", false}, {u"\\\\srv\\x", false},
                     {u"\\a", true}, {u"a\\b", true}, {u"/a", true}};
  for (const auto& c : cases) EXPECT_EQ(FU::IsRelativePath(c.path), c.relative) << Narrow(c.path);
  EXPECT_TRUE(FU::IsURL(u"http://x/y"));
  EXPECT_FALSE(FU::IsURL(u"C:\\a:b"));
}

TEST(KFileUtilitiesNames, ReplaceInvalidChars) {
  struct {
    const char16_t* in;
    const char16_t* out;
  } const cases[] = {
      {u"a:b?c", u"a-b-c"},
      {u"ok.mp3", u"ok.mp3"},
      {u"\\/:*?\"<>|\n\r%", u"------------"},
      // A URL-looking name is a file name all the same.
      {u"x://../../target", u"x---..-..-target"},
      {u"a\x01" u"b\tc\x1f", u"a-b-c-"},
      {u".", u"_"},
      {u"..", u"_"},
      {u"", u"_"},
      {u" . ", u"_"},
      {u"name. . ", u"name"},
      {u"CON", u"_CON"},
      {u"con.txt", u"_con.txt"},
      {u"LPT1 .log", u"_LPT1 .log"},
      {u"com9", u"_com9"},
      {u"COM10", u"COM10"},
      {u"CONSOLE.txt", u"CONSOLE.txt"},
      {u"NUL:", u"NUL-"},
  };
  for (const auto& c : cases) {
    CStringW name = c.in;
    EXPECT_EQ(FU::ReplaceInvalidChars(name, u"-"), CStringW(c.out)) << Narrow(c.in);
    EXPECT_EQ(name, CStringW(c.out)) << "changed in place: " << Narrow(c.in);
    // Whatever comes in, the cleaned name is one file directly inside the folder.
    EXPECT_TRUE(FU::IsPathDirectlyInFolder(FU::ConcatPathname(u"T:\\fetch", name), u"T:\\fetch")) << Narrow(name);
  }
  for (const char16_t* bad : {u"/", u"a:", u"\x01"}) {
    CStringW name = u"a?b";
    const CKException e = CatchK([&] { FU::ReplaceInvalidChars(name, bad); });
    EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{1010, 1005})) << Narrow(bad);
    EXPECT_EQ(name, u"a?b");
  }
}

TEST(KFileUtilitiesNames, IsPathDirectlyInFolder) {
  struct {
    const char16_t* path;
    const char16_t* folder;
    bool inside;
  } const cases[] = {
      {u"C:\\t\\a.mp3", u"C:\\t", true},       {u"C:\\T\\a.mp3", u"c:/t/", true},
      {u"\\\\?\\C:\\t\\a", u"C:\\t", true},    {u"C:\\t\\sub\\a.mp3", u"C:\\t", false},
      {u"C:\\t\\..", u"C:\\t", false},         {u"C:\\t\\..\\x", u"C:\\t", false},
      {u"C:\\t\\", u"C:\\t", false},           {u"C:\\tx\\a", u"C:\\t", false},
      {u"C:\\t\\CON", u"C:\\t", false},        {u"C:\\t\\a.", u"C:\\t", false},
      {u"a.mp3", u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FU::IsPathDirectlyInFolder(c.path, c.folder), c.inside) << Narrow(c.path) << " in " << Narrow(c.folder);
  }
}

class KFileUtilitiesFiles : public KStateFixture {};

TEST_F(KFileUtilitiesFiles, ExistsAndIsDirectory) {
  WriteLocal("f.txt", "x");
  std::filesystem::create_directory(Local("d"));
  EXPECT_TRUE(FU::FileExists(u"T:\\f.txt"));
  EXPECT_TRUE(FU::FileExists(u"T:/d"));
  EXPECT_FALSE(FU::FileExists(u"T:\\missing"));
  EXPECT_TRUE(FU::IsDirectory(u"T:\\d\\"));
  EXPECT_TRUE(FU::IsDirectory(u"T:\\d"));
  EXPECT_FALSE(FU::IsDirectory(u"T:\\f.txt"));
  EXPECT_FALSE(FU::IsDirectory(u"T:\\missing\\"));
  // A drive root is a folder without a look at the disk.
  EXPECT_TRUE(FU::IsDirectory(u"Q:\\"));
  EXPECT_TRUE(FU::IsDirectory(u"Q:/"));
}

TEST_F(KFileUtilitiesFiles, LongAndShortForms) {
  WriteLocal("f.txt", "x");
  bool converted = false;
  EXPECT_EQ(FU::GetShortFilePath(u"T:/f.txt", converted), u"T:\\f.txt");
  EXPECT_TRUE(converted);
  EXPECT_EQ(FU::GetShortFilePath(u"T:/missing", converted), u"T:/missing");
  EXPECT_FALSE(converted);
  EXPECT_EQ(FU::GetLongFilePath(u"T:\\f.txt"), u"T:\\f.txt");
  const CKException e = CatchK([] { FU::GetLongFilePath(u"T:\\missing"); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 1005}));
  EXPECT_EQ(EntryChild(e, KP_HR(0x80070002), u"File"), u"T:\\missing");
  EXPECT_EQ(EntryChild(e, KP_HR(0x80070002), u"FileSentToWin32"), u"\\\\?\\T:\\missing");
}

TEST_F(KFileUtilitiesFiles, BuildDirectory) {
  std::filesystem::create_directory(Local("x"));
  FU::BuildDirectory(u"T:\\x\\y\\z");
  EXPECT_TRUE(std::filesystem::is_directory(Local("x/y/z")));
  FU::BuildDirectory(u"T:\\x\\y\\z\\");  // exists already: nothing to do
  FU::BuildDirectory(u"\\\\?\\T:\\p\\\\q/r");
  EXPECT_TRUE(std::filesystem::is_directory(Local("p/q/r")));

  // A relative path grows from the current folder.
  ASSERT_EQ(chdir(Local("x").c_str()), 0);
  FU::BuildDirectory(u"rel\\a");
  EXPECT_TRUE(std::filesystem::is_directory(Local("x/rel/a")));

  WriteLocal("file", "x");
  CKException e = CatchK([] { FU::BuildDirectory(u"T:\\file"); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{2001, 1005}));
  EXPECT_EQ(EntryChild(e, 2001, u"Directory"), u"T:\\file");
  // Below a file: the system error, then 2001 with the path.
  e = CatchK([] { FU::BuildDirectory(u"T:\\file\\sub"); });
  ASSERT_EQ(EntryCodes(e).size(), 3u);
  EXPECT_LT(EntryCodes(e)[0], 0);
  EXPECT_EQ(EntryCodes(e)[1], 2001);
  EXPECT_EQ(EntryChild(e, 2001, u"Directory"), u"T:\\file\\sub");
  e = CatchK([] { FU::BuildDirectory(u""); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{1010, 1005}));
}

TEST_F(KFileUtilitiesFiles, MakeFilenameUnique) {
  WriteLocal("song.mp3", "1");
  WriteLocal("song[1].mp3", "2");
  WriteLocal(".nomedia", "");
  CStringW path = u"T:\\song.mp3";
  EXPECT_EQ(FU::MakeFilenameUnique(path), u"T:\\song[2].mp3");
  EXPECT_EQ(path, u"T:\\song[2].mp3");
  path = u"T:\\new.mp3";
  EXPECT_EQ(FU::MakeFilenameUnique(path), u"T:\\new.mp3");
  path = u"T:\\.nomedia";
  EXPECT_EQ(FU::MakeFilenameUnique(path), u"T:\\.nomedia[1]");

  // Too long: 255 characters, a tilde before the extension.
  path = u"T:\\" + CStringW(u'a', 300) + u".mp3";
  const CStringW cut = FU::MakeFilenameUnique(path);
  EXPECT_EQ(FU::GetFilenameFromPath(cut), CStringW(u'a', 250) + u"~.mp3");

  // The cut keeps surrogate pairs whole.
  CStringW emoji;
  for (int i = 0; i < 150; ++i) emoji += u"\U0001F600";
  path = u"T:\\a" + emoji + u".mp3";
  const CStringW name = FU::GetFilenameFromPath(FU::MakeFilenameUnique(path));
  EXPECT_EQ(name.GetLength(), 254);
  EXPECT_EQ(name.Right(5), u"~.mp3");
  std::string utf8;
  EXPECT_TRUE(kp::Utf16ToUtf8(name.View(), utf8)) << "a surrogate pair was split";

  // An extension too long for any base leaves the base empty instead of failing.
  const CStringW longExtension = u"." + CStringW(u'x', 300);
  path = u"T:\\a" + longExtension;
  EXPECT_EQ(FU::GetFilenameFromPath(FU::MakeFilenameUnique(path)), u"~" + longExtension);

  // A bare name that exists in the current folder has no folder to join with.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  path = u"song.mp3";
  const CKException e = CatchK([&] { FU::MakeFilenameUnique(path); });
  EXPECT_TRUE(e.HasErrorCode(1010));
}

TEST_F(KFileUtilitiesFiles, MoveFile) {
  WriteLocal("a", "source");
  WriteLocal("b", "old");
  ASSERT_EQ(chmod(Local("b").c_str(), 0444), 0);
  FU::MoveFileW(u"T:\\a", u"T:\\b");
  EXPECT_EQ(ReadLocal("b"), "source");
  EXPECT_FALSE(std::filesystem::exists(Local("a")));

  // Onto itself, also under another spelling: nothing happens, nothing is lost.
  FU::MoveFileW(u"T:\\b", u"T:/b");
  FU::MoveFileW(u"T:\\b", u"T:\\b");
  EXPECT_EQ(ReadLocal("b"), "source");

  const CKException e = CatchK([] { FU::MoveFileW(u"T:\\missing", u"T:\\c"); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 2008, 1005}));
  EXPECT_EQ(EntryChild(e, 2008, u"SrcFile"), u"T:\\missing");
  EXPECT_EQ(EntryChild(e, 2008, u"DstFile"), u"T:\\c");
}

TEST_F(KFileUtilitiesFiles, DeleteFile) {
  WriteLocal("ro", "x");
  ASSERT_EQ(chmod(Local("ro").c_str(), 0444), 0);
  CKException e = CatchK([] { FU::DeleteFileW(u"T:\\ro", false); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070005), 2012, 1005}));
  EXPECT_EQ(EntryChild(e, 2012, u"File"), u"T:\\ro");
  FU::DeleteFileW(u"T:\\ro", true);
  EXPECT_FALSE(std::filesystem::exists(Local("ro")));

  // With the flag, a missing file fails in SetFileReadonly with the run time's number.
  e = CatchK([] { FU::DeleteFileW(u"T:\\missing", true); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{ENOENT, 1005, 1005}));
  EXPECT_EQ(EntryChild(e, ENOENT, u"sourcefunction"), u"CKFileUtilities::SetFileReadonly");
  e = CatchK([] { FU::DeleteFileW(u"T:\\missing", false); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 2012, 1005}));
}

TEST_F(KFileUtilitiesFiles, GetFileSize) {
  WriteLocal("f", "12345");
  EXPECT_EQ(FU::GetFileSize(u"T:\\f"), 5u);
  EXPECT_EQ(FU::GetFileSize(u"T:\\missing"), 0u);
  // Sizes above 4 GiB (a sparse file) keep their high part.
  std::filesystem::resize_file(Local("f"), 0x100000005ull);
  EXPECT_EQ(FU::GetFileSize(u"T:\\f"), 0x100000005ull);
}


std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values) out.push_back(static_cast<BYTE>(v));
  return out;
}

TEST(KFileUtilitiesText, FileContentToString) {
  struct {
    const char* what;
    std::vector<BYTE> bytes;
    const char16_t* text;
  } const cases[] = {
      {"UTF-8 mark only", Bytes({0xEF, 0xBB, 0xBF}), u""},
      {"UTF-8", Bytes({0xEF, 0xBB, 0xBF, 0x61, 0xC3, 0xA4}), u"a\u00E4"},
      {"invalid UTF-8", Bytes({0xEF, 0xBB, 0xBF, 0x61, 0xFF}), u""},
      {"UTF-16LE", Bytes({0xFF, 0xFE, 0x41, 0x00}), u"A"},
      {"UTF-16LE odd byte", Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), u"A"},
      {"UTF-16BE", Bytes({0xFE, 0xFF, 0x00, 0x41}), u"A"},
      {"ANSI", Bytes({0x41, 0x42}), u"AB"},
      {"ANSI 1252 to the NUL", Bytes({0x80, 0x20, 0x63, 0x61, 0x66, 0xE9, 0x00, 0x74, 0x61}), u"\u20AC caf\u00E9"},
      {"empty", Bytes({}), u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FU::FileContentToString(c.bytes.data(), c.bytes.size()), CStringW(c.text)) << c.what;
  }
  // NUL characters of UTF-16 stay.
  const auto nul = Bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00});
  EXPECT_EQ(FU::FileContentToString(nul.data(), nul.size()), CStringW(u"A\0B", 3));
  // Without a mark: UTF-16 in either order is recognised; big-endian bytes stay unswapped.
  std::vector<BYTE> le, be;
  FU::StringToFileContent(u"Hello there, this is plain text.", FU::TEXT_ENCODING_UTF16LE, false, le);
  FU::StringToFileContent(u"Hello there, this is plain text.", FU::TEXT_ENCODING_UTF16BE, false, be);
  const std::vector<BYTE> beCopy = be;
  EXPECT_EQ(FU::FileContentToString(le.data(), le.size()), u"Hello there, this is plain text.");
  EXPECT_EQ(FU::FileContentToString(be.data(), be.size()), u"Hello there, this is plain text.");
  EXPECT_EQ(be, beCopy);
}

TEST(KFileUtilitiesText, StringToFileContentRoundTrips) {
  const CStringW text = u"a\u00E4\u20AC\U0001F600";
  struct {
    FU::TextEncoding encoding;
    std::vector<BYTE> mark;
  } const cases[] = {
      {FU::TEXT_ENCODING_UTF16LE, Bytes({0xFF, 0xFE})},
      {FU::TEXT_ENCODING_UTF16BE, Bytes({0xFE, 0xFF})},
      {FU::TEXT_ENCODING_UTF8, Bytes({0xEF, 0xBB, 0xBF})},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> buffer = Bytes({0x11});
    FU::StringToFileContent(text, c.encoding, true, buffer);
    ASSERT_GT(buffer.size(), 1 + c.mark.size());
    EXPECT_TRUE(std::equal(c.mark.begin(), c.mark.end(), buffer.begin() + 1)) << c.encoding;
    EXPECT_EQ(FU::FileContentToString(buffer.data() + 1, buffer.size() - 1), text) << c.encoding;
  }
  std::vector<BYTE> buffer = Bytes({0x11});
  FU::StringToFileContent(u"A", FU::TEXT_ENCODING_UTF8, true, buffer);
  EXPECT_EQ(buffer, Bytes({0x11, 0xEF, 0xBB, 0xBF, 0x41}));
  buffer.clear();
  FU::StringToFileContent(u"A\u00E4", FU::TEXT_ENCODING_ANSI, true, buffer);
  EXPECT_EQ(buffer, Bytes({0x41, 0xE4}));
  EXPECT_EQ(FU::FileContentToString(buffer.data(), buffer.size()), u"A\u00E4");
}

TEST(KFileUtilitiesText, ByteBuffers) {
  // Appended after what the buffer holds, in either kind of buffer.
  CKBufMalloc heap;
  CKBufSafeArray array;
  for (CKBuf* buffer : std::initializer_list<CKBuf*>{&heap, &array}) {
    FU::StringToFileContent(u"A", FU::TEXT_ENCODING_UTF8, false, *buffer);
    FU::StringToFileContent(u"B", FU::TEXT_ENCODING_UTF8, true, *buffer);
    ASSERT_EQ(buffer->GetSize(), 5);
    {
      CKLockHolder hold(*buffer);
      EXPECT_EQ(std::vector<BYTE>(buffer->GetBuf(), buffer->GetBuf() + 5), Bytes({0x41, 0xEF, 0xBB, 0xBF, 0x42}));
    }
    buffer->Clear();
    FU::StringToFileContent(u"Hi", FU::TEXT_ENCODING_UTF16BE, true, *buffer);
    EXPECT_EQ(FU::FileContentToString(*buffer), u"Hi");
    // Decoding big-endian text leaves the buffer's bytes as they were.
    CKLockHolder hold(*buffer);
    EXPECT_EQ(std::vector<BYTE>(buffer->GetBuf(), buffer->GetBuf() + 6), Bytes({0xFE, 0xFF, 0x00, 0x48, 0x00, 0x69}));
  }
  CKBufMalloc empty;
  EXPECT_EQ(FU::FileContentToString(empty), u"");
}

TEST_F(KFileUtilitiesFiles, WriteTextFile) {
  FU::WriteTextFile(u"T:\\logs\\new\\a.log", u"A\r\n");
  FU::WriteTextFile(u"T:\\logs\\new\\a.log", u"\u00E4");
  EXPECT_EQ(ReadLocal("logs/new/a.log"), std::string("\xFF\xFE" "A\0\r\0\n\0\xE4\0", 10));
  // An existing empty file gets the mark; one with bytes does not.
  WriteLocal("empty.log", "");
  WriteLocal("old.log", "xy");
  FU::WriteTextFile(u"T:\\empty.log", u"B");
  FU::WriteTextFile(u"T:\\old.log", u"B");
  EXPECT_EQ(ReadLocal("empty.log"), std::string("\xFF\xFE" "B\0", 4));
  EXPECT_EQ(ReadLocal("old.log"), std::string("xyB\0", 4));

  const CKException e = CatchK([] { FU::WriteTextFile(u"bare.log", u"text"); });
  EXPECT_EQ(EntryCodes(e)[0], 1010);
  EXPECT_EQ(EntryChild(e, 1010, u"Filename"), u"bare.log");
  EXPECT_EQ(EntryChild(e, 1010, u"Content"), u"text");
}

TEST_F(KFileUtilitiesFiles, GetFileInfo) {
  WriteLocal("f", "12345");
  // 2021-03-04 05:06:07.890 UTC
  const std::filesystem::file_time_type stamp =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1614834367)) +
                                        std::chrono::milliseconds(890));
  std::filesystem::last_write_time(Local("f"), stamp);
  SKFileInfo info;
  EXPECT_EQ(info.m_nFileSize, 0u);
  EXPECT_EQ(info.m_dtLastWrite, 0.0);
  FU::GetFileInfo(u"T:\\f", info);
  EXPECT_EQ(info.m_strPath, u"T:\\f");
  EXPECT_EQ(info.m_nFileSize, 5u);
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(info.m_dtLastWrite, &st));
  EXPECT_EQ(st.wYear, 2021);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wHour, 5);
  const double msOfDay = (info.m_dtLastWrite - std::floor(info.m_dtLastWrite)) * 86400000.0;
  EXPECT_EQ(static_cast<int64_t>(msOfDay), (5 * 3600 + 6 * 60 + 7) * 1000 + 890);
  EXPECT_GT(info.m_dtCreation, 0.0);
  EXPECT_GT(info.m_dtLastAccess, 0.0);

  const CKException e = CatchK([&] { FU::GetFileInfo(u"T:\\missing", info); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 1016, 1005}));
  EXPECT_EQ(EntryChild(e, 1016, u"File"), u"T:\\missing");
}

TEST_F(KFileUtilitiesFiles, TempDirectory) {
  std::u16string tmp;
  ASSERT_EQ(kp::LinuxToWindowsPath(Local("tmp"), tmp), 0u);
  EXPECT_EQ(FU::GetTempDirectory(), CStringW(tmp) + u"\\");
  // Without TMP, TEMP and TMPDIR: a folder only the user may enter.
  unsetenv("TMP");
  CStringW privateFolder = FU::GetTempDirectory();
  EXPECT_EQ(privateFolder.Right(1), u"\\");
  std::string linux;
  ASSERT_EQ(kp::MapWindowsPath(privateFolder.View(), linux), 0u);
  struct stat st {};
  ASSERT_EQ(lstat(linux.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
