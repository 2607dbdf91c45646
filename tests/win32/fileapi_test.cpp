#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include <platform/win32/fileapi.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "filefixture.h"

namespace {

void Put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

HANDLE Open(const std::u16string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags | FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Files : public FileFixture {};

TEST_F(Files, CreateWriteSeekReadRoundTrip) {
  const auto name = W("f.bin");
  HANDLE h = Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // it did not exist
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // the end: success with 0
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u);  // a refused move moves nothing
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(FlushFileBuffers(h));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 6u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Get(L("f.bin")), "hello ");
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Existing files: OPEN_ALWAYS keeps the content, CREATE_ALWAYS empties it; both say so.
  h = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 6);
  CloseHandle(h);
  h = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(Get(L("f.bin")), "");
}

TEST_F(Files, SixtyFourBitPositionsAndTheThirtyTwoBitRules) {
  HANDLE h = Open(W("big"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER to, now;
  to.QuadPart = int64_t{5} << 30;  // sparse: nothing is written
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, to.QuadPart);
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(to.QuadPart));
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  // Without a high part, a position beyond 32 bits is refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LONG hi = -1;  // with a high part the low one is unsigned: -1 and -1 together are -1
  EXPECT_EQ(SetFilePointer(h, -1, &hi, FILE_END), static_cast<DWORD>(to.QuadPart - 1));
  EXPECT_EQ(hi, 1);
  // A position whose low part looks like the failure value is told apart by the last error.
  SetLastError(ERROR_GEN_FAILURE);
  hi = 0;
  EXPECT_EQ(SetFilePointer(h, -1, &hi, FILE_BEGIN), INVALID_SET_FILE_POINTER);  // -1 with high 0: 0xFFFFFFFF
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(hi, 0);
  hi = -1;
  EXPECT_EQ(SetFilePointer(h, -1, &hi, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(W("big").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeHigh, 1u);
  EXPECT_EQ(fd.nFileSizeLow, static_cast<DWORD>(to.QuadPart));
  FindClose(f);
  CloseHandle(h);
}

TEST_F(Files, OpenErrorsAreTheWin32Ones) {
  Put(L("ro.txt"), "x");
  chmod(L("ro.txt").c_str(), 0444);
  Put(L("there.txt"), "x");
  mkdir(L("folder").c_str(), 0700);
  const struct {
    std::u16string name;
    DWORD access, disposition, flags, err;
  } cases[] = {
      {W("missing.txt"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {W("nofolder\\x.txt"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {W("nofolder\\x.txt"), GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {W("ro.txt"), GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},  // even for root
      {W("ro.txt"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {W("there.txt"), GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS},
      {W("folder"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {W("folder"), GENERIC_READ, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_EXISTS},
      {W("there.txt"), GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {W("there.txt"), GENERIC_READ, 9, 0, ERROR_INVALID_PARAMETER},
      {W("there.txt\\"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"\\\\srv\\share\\x", GENERIC_READ, OPEN_EXISTING, 0, ERROR_BAD_NETPATH},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Open(c.name, c.access, FILE_SHARE_READ, c.disposition, c.flags), INVALID_HANDLE_VALUE)
        << kp::Utf16ToUtf8Lossy(c.name);
    EXPECT_EQ(GetLastError(), c.err) << kp::Utf16ToUtf8Lossy(c.name);
  }
  EXPECT_EQ(Get(L("ro.txt")), "x");
  EXPECT_EQ(Get(L("there.txt")), "x");

  // A folder opens with backup semantics; it reads no data.
  HANDLE h = Open(W("folder"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  DWORD n;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  // OPEN_ALWAYS opens an existing folder too (Linux refuses O_CREAT with O_DIRECTORY).
  h = Open(W("folder"), GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  // A handle does only what its access allows.
  h = Open(W("there.txt"), GENERIC_WRITE, 0, OPEN_EXISTING);
  char c;
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(W("ro.txt"), FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 1);
  CloseHandle(h);
}

TEST_F(Files, ShareModesWithinTheProcess) {
  Put(L("s.txt"), "data");
  const auto name = W("s.txt");
  constexpr DWORD R = GENERIC_READ, Wr = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                  SD = FILE_SHARE_DELETE;
  const struct {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, 0, R, SR | SW, false},          // the first allows no reader
      {R, SR, Wr, SR | SW, false},        // the first allows no writer
      {R, SR | SW, Wr, SR, true},         // each allows what the other does
      {Wr, SR | SW, R, SR, false},        // the second refuses the writer already there
      {Wr, SR | SW, R, SR | SW, true},
      {R, 0, FILE_READ_ATTRIBUTES, 0, true},  // attribute access takes part in no check
      {FILE_READ_ATTRIBUTES, 0, R | Wr, 0, true},
      {R, SR | SD, DELETE, SR | SW, true},
      {R, SR, DELETE, SR | SW, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    HANDLE a = Open(name, c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE) << i;
    HANDLE b = Open(name, c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << i;
    if (b != INVALID_HANDLE_VALUE)
      CloseHandle(b);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << i;
    CloseHandle(a);
  }
  // CREATE_ALWAYS that conflicts empties nothing.
  HANDLE a = Open(name, R, 0, OPEN_EXISTING);
  EXPECT_EQ(Open(name, Wr, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Get(L("s.txt")), "data");
  // Deleting or moving a file open without FILE_SHARE_DELETE is refused until it is closed.
  EXPECT_FALSE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(name.c_str(), W("t.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(a);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
}

TEST_F(Files, DeleteOnCloseAndTimes) {
  HANDLE h = Open(W("tmp.txt"), GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists(L("tmp.txt")));
  FILETIME when = {0x12345600u, 0x01D00000u}, access = {}, write = {}, created = {};
  ASSERT_TRUE(SetFileTime(h, nullptr, &when, &when));
  ASSERT_TRUE(GetFileTime(h, &created, &access, &write));
  EXPECT_EQ(write.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(write.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(access.dwLowDateTime, when.dwLowDateTime);
  EXPECT_NE(created.dwHighDateTime, 0u);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(W("tmp.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
  CloseHandle(h);
  EXPECT_FALSE(Exists(L("tmp.txt")));
}

TEST_F(Files, AFullDiskIsErrorDiskFull) {
  HANDLE h = Open(u"C:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
  DWORD n = 9;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
}

// ---- names and folders ----

std::vector<std::u16string> FindAll(const std::u16string& pattern, DWORD& err) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    err = GetLastError();
    return names;
  }
  do {
    names.emplace_back(fd.cFileName);
    EXPECT_EQ(fd.cAlternateFileName[0], 0);
  } while (FindNextFileW(h, &fd));
  err = GetLastError();
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(Files, FindPatternsAndAttributes) {
  mkdir(L("d").c_str(), 0700);
  for (const char* n : {"d/a.txt", "d/B.TXT", "d/c.log", "d/.hidden", "d/ro"}) Put(L(n), "12345");
  chmod(L("d/ro").c_str(), 0444);
  mkdir(L("d/Sub").c_str(), 0700);
  using V = std::vector<std::u16string>;
  const struct {
    std::string pattern;
    V names;
    DWORD err;
  } cases[] = {
      {"d\\*", {u".", u"..", u".hidden", u"a.txt", u"B.TXT", u"c.log", u"ro", u"Sub"}, ERROR_NO_MORE_FILES},
      {"d\\*.*", {u".", u"..", u".hidden", u"a.txt", u"B.TXT", u"c.log", u"ro", u"Sub"}, ERROR_NO_MORE_FILES},
      {"d\\*.txt", {u"a.txt", u"B.TXT"}, ERROR_NO_MORE_FILES},
      {"d/?.LOG", {u"c.log"}, ERROR_NO_MORE_FILES},
      {"d\\s*", {u"Sub"}, ERROR_NO_MORE_FILES},
      {"d\\a.txt", {u"a.txt"}, ERROR_NO_MORE_FILES},
      {"d\\Sub", {u"Sub"}, ERROR_NO_MORE_FILES},
      {"d\\z*", {}, ERROR_FILE_NOT_FOUND},
      {"d\\none.txt", {}, ERROR_FILE_NOT_FOUND},
      {"nodir\\*", {}, ERROR_PATH_NOT_FOUND},
      {"nodir\\x.txt", {}, ERROR_PATH_NOT_FOUND},
      {"d\\", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD err = 0;
    EXPECT_EQ(FindAll(W(c.pattern), err), c.names) << c.pattern;
    EXPECT_EQ(err, c.err) << c.pattern;
  }
  const std::pair<const char*, DWORD> attrs[] = {
      {"d/a.txt", FILE_ATTRIBUTE_NORMAL},
      {"d/.hidden", FILE_ATTRIBUTE_HIDDEN},
      {"d/ro", FILE_ATTRIBUTE_READONLY},
      {"d/Sub", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& [n, a] : attrs) EXPECT_EQ(GetFileAttributesW(W(n).c_str()), a) << n;
  EXPECT_EQ(GetFileAttributesW(W("d/none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(W("nodir/none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributesW(W("d/a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(W("d/a.txt").c_str()), FILE_ATTRIBUTE_READONLY);
  struct stat st;
  stat(L("d/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(SetFileAttributesW(W("d/a.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(W("d/a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Files, FoldersAndDeletion) {
  const auto a = W("a"), ab = W("a\\b");
  ASSERT_TRUE(CreateDirectoryW(a.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(a.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(W("x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(ab.c_str(), nullptr));
  EXPECT_FALSE(RemoveDirectoryW(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(ab.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Put(L("a/f"), "x");
  EXPECT_FALSE(RemoveDirectoryW(W("a\\f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  chmod(L("a/f").c_str(), 0444);
  EXPECT_FALSE(DeleteFileW(W("a\\f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(L("a/f")));
  chmod(L("a/f").c_str(), 0644);
  EXPECT_TRUE(DeleteFileW(W("a\\f").c_str()));
  EXPECT_FALSE(DeleteFileW(W("a\\f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(ab.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(a.c_str()));
}

TEST_F(Files, MoveAndCopy) {
  Put(L("src"), "source");
  Put(L("dst"), "destination");
  const auto src = W("src"), dst = W("dst");
  EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileW(src.c_str(), dst.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // One file under two spellings: nothing happens, nothing is lost.
  EXPECT_TRUE(MoveFileExW(src.c_str(), W(".\\src").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(MoveFileW(src.c_str(), src.c_str()));
  EXPECT_EQ(Get(L("src")), "source");
  EXPECT_FALSE(MoveFileW(W("none").c_str(), W("other").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileW(src.c_str(), W("nodir\\x").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(CopyFileW(src.c_str(), W("copy").c_str(), TRUE));
  EXPECT_EQ(Get(L("copy")), "source");
  EXPECT_FALSE(CopyFileW(src.c_str(), W("copy").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  chmod(L("dst").c_str(), 0444);
  EXPECT_FALSE(CopyFileW(src.c_str(), dst.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  chmod(L("dst").c_str(), 0644);
  ASSERT_TRUE(CopyFileW(src.c_str(), dst.c_str(), FALSE));
  EXPECT_EQ(Get(L("dst")), "source");

  ASSERT_TRUE(MoveFileExW(W("copy").c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(Exists(L("copy")));
  EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Files, MoveAcrossFileSystemsCopiesThroughATemporaryName) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system";
  char tmpl[] = "/dev/shm/kp-move-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string other = tmpl;
  Put(other + "/song.mp3", std::string(300000, 's'));
  chmod((other + "/song.mp3").c_str(), 0640);
  const auto from = Win(other + "/song.mp3");
  EXPECT_FALSE(MoveFileExW(from.c_str(), W("song.mp3").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileW(from.c_str(), W("song.mp3").c_str()));
  EXPECT_FALSE(Exists(other + "/song.mp3"));
  EXPECT_EQ(Get(L("song.mp3")), std::string(300000, 's'));
  struct stat st;
  stat(L("song.mp3").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  DWORD err;
  EXPECT_EQ(FindAll(W("*"), err), (std::vector<std::u16string>{u".", u"..", u"song.mp3"}));  // no temporary left

  // A folder is not copied, and a refused move leaves both sides as they were.
  mkdir((other + "/dir").c_str(), 0700);
  EXPECT_FALSE(MoveFileW(Win(other + "/dir").c_str(), W("dir").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  Put(other + "/again", "x");
  EXPECT_FALSE(MoveFileW(Win(other + "/again").c_str(), W("song.mp3").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(Exists(other + "/again"));
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

// ---- path texts ----

TEST_F(Files, LongAndShortPathNamesAndBufferSizes) {
  Put(L("Long Name.txt"), "x");
  const auto name = W("Long Name.txt");
  for (auto call : {&GetLongPathNameW, &GetShortPathNameW}) {
    EXPECT_EQ(call(name.c_str(), nullptr, 0), name.size() + 1);
    std::vector<char16_t> buf(name.size() + 1);
    EXPECT_EQ(call(name.c_str(), buf.data(), static_cast<DWORD>(buf.size())), name.size());
    EXPECT_EQ(std::u16string(buf.data()), name);
    const auto prefixed = u"\\\\?\\" + name;  // the long-path form comes back as it is
    std::vector<char16_t> pbuf(prefixed.size() + 1);
    EXPECT_EQ(call(prefixed.c_str(), pbuf.data(), static_cast<DWORD>(pbuf.size())), prefixed.size());
    EXPECT_EQ(call(W("none").c_str(), buf.data(), static_cast<DWORD>(buf.size())), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(Files, CurrentFolderAsAWindowsText) {
  ASSERT_TRUE(SetCurrentDirectoryW(W("").c_str()));
  std::u16string expected = W("");
  expected.pop_back();  // W("") ends in a separator
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), expected.size() + 1);
  std::vector<char16_t> buf(expected.size() + 1);
  EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()), expected.size());
  EXPECT_EQ(std::u16string(buf.data()), expected);
  setenv("KPLATFORM_DRIVES", ("T=" + dir_).c_str(), 1);
  std::vector<char16_t> drive(8);
  EXPECT_EQ(GetCurrentDirectoryW(8, drive.data()), 3u);
  EXPECT_EQ(std::u16string(drive.data()), u"T:\\");
  // Relative names now resolve there.
  Put(L("rel.txt"), "r");
  EXPECT_EQ(GetFileAttributesW(u"rel.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(SetCurrentDirectoryW(u"T:\\rel.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"T:\\none"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

std::u16string TempPath() {
  const DWORD need = GetTempPathW(0, nullptr);
  std::vector<char16_t> buf(need);
  EXPECT_EQ(GetTempPathW(need, buf.data()), need - 1);
  return std::u16string(buf.data());
}

TEST_F(Files, TempPathIsTheUsersOwn) {
  setenv("TMPDIR", "/var/tmp/x/", 1);
  EXPECT_EQ(TempPath(), u"C:\\var\\tmp\\x\\");
  setenv("TEMP", "D:\\temp", 1);  // a Windows text is taken as it is; TEMP comes before TMPDIR
  EXPECT_EQ(TempPath(), u"D:\\temp\\");
  unsetenv("TEMP");
  unsetenv("TMPDIR");

  // No variable: a private folder below the runtime folder, narrowed when too open.
  mkdir(L("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", L("run").c_str(), 1);
  mkdir(L("run/kplatform-tmp").c_str(), 0777);
  chmod(L("run/kplatform-tmp").c_str(), 0777);
  EXPECT_EQ(TempPath(), W("run\\kplatform-tmp\\"));
  struct stat st;
  ASSERT_EQ(lstat(L("run/kplatform-tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted there is not followed: the state root's folder is used instead.
  std::filesystem::remove(L("run/kplatform-tmp"));
  mkdir(L("elsewhere").c_str(), 0700);
  ASSERT_EQ(symlink(L("elsewhere").c_str(), L("run/kplatform-tmp").c_str()), 0);
  EXPECT_EQ(TempPath(), W("state\\tmp\\"));
  ASSERT_EQ(lstat(L("state/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(Files, TempFileNames) {
  std::vector<char16_t> buf(MAX_PATH);
  const auto folder = W("");
  const UINT n = GetTempFileNameW(folder.c_str(), u"kpXYZ", 0, buf.data());
  ASSERT_NE(n, 0u);
  const std::u16string name(buf.data());
  EXPECT_EQ(name.substr(0, folder.size() + 3), folder + u"kpX");
  EXPECT_EQ(name.substr(name.size() - 4), u".TMP");
  EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_NORMAL);  // created, empty
  EXPECT_EQ(GetTempFileNameW(folder.c_str(), u"ab", 0x1A2B, buf.data()), 0x1A2Bu);
  EXPECT_EQ(std::u16string(buf.data()), folder + u"ab1A2B.TMP");
  EXPECT_EQ(GetFileAttributesW(buf.data()), INVALID_FILE_ATTRIBUTES);  // not created
  EXPECT_EQ(GetTempFileNameW(W("none").c_str(), u"x", 0, buf.data()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

}  // namespace

namespace {

class FilesThreads : public FileFixture {};

TEST_F(FilesThreads, ExclusiveOpensNeverOverlap) {
  std::ofstream(L("x")) << "x";
  const auto name = W("x");
  std::atomic<int> holders{0}, overlaps{0}, wrongErrors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++wrongErrors;
          continue;
        }
        if (++holders != 1) ++overlaps;
        --holders;
        CloseHandle(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(wrongErrors, 0);
  EXPECT_TRUE(DeleteFileW(name.c_str()));  // every open has let go
}

}  // namespace
