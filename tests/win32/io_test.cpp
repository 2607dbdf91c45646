#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <platform/win32/fileapi.h>
#include <platform/win32/io.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "filefixture.h"

namespace {

class CrtIo : public FileFixture {
 protected:
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(L(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(L(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CrtIo, ReadWriteSeekLength) {
  // The utility library's file class: read and write, create, binary, permission 0x180.
  const int fd = _wopen(W("f.bin").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_write(fd, "abcdef", 6), 6);
  EXPECT_EQ(_filelengthi64(fd), 6);
  EXPECT_EQ(_lseeki64(fd, 2, SEEK_SET), 2);
  char buf[8] = {};
  EXPECT_EQ(_read(fd, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(_lseeki64(fd, -1, SEEK_END), 5);
  errno = 0;
  EXPECT_EQ(_lseeki64(fd, -10, SEEK_CUR), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_close(fd), 0);
  EXPECT_EQ(_close(fd), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_read(fd, buf, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(GetFileAttributesW(W("f.bin").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(CrtIo, OpenFlagsAndErrors) {
  Put("there", "old");
  mkdir(L("dir").c_str(), 0700);
  const struct {
    const char* name;
    int oflag, pmode, err;
  } failures[] = {
      {"missing", _O_RDONLY | _O_BINARY, 0, ENOENT},
      {"nodir/x", _O_WRONLY | _O_CREAT | _O_BINARY, 0x180, ENOENT},
      {"there", _O_WRONLY | _O_CREAT | _O_EXCL, 0x180, EEXIST},
      {"dir", _O_RDONLY, 0, EACCES},
      {"there", _O_RDONLY | _O_TEXT, 0, EINVAL},  // binary mode only
      {"there", _O_RDONLY | _O_U16TEXT, 0, EINVAL},
      {"there", _O_RDONLY | _O_TEMPORARY, 0, EINVAL},
      {"there", 3, 0, EINVAL},
      {"new", _O_WRONLY | _O_CREAT, 0777, EINVAL},  // a POSIX mode is not a permission here
  };
  for (const auto& f : failures) {
    errno = 0;
    EXPECT_EQ(_wopen(W(f.name).c_str(), f.oflag, f.pmode), -1) << f.name;
    EXPECT_EQ(errno, f.err) << f.name;
  }
  EXPECT_EQ(Get("there"), "old");
  EXPECT_EQ(_waccess(W("new").c_str(), 0), -1);  // the refused open created nothing

  int fd = _wopen(W("there").c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
  ASSERT_GE(fd, 0);
  _lseeki64(fd, 0, SEEK_SET);
  EXPECT_EQ(_write(fd, "+", 1), 1);
  _close(fd);
  EXPECT_EQ(Get("there"), "old+");
  fd = _wopen(W("there").c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  _close(fd);
  EXPECT_EQ(Get("there"), "");
}

TEST_F(CrtIo, ReadOnlyPermissionAndFileCalls) {
  // _S_IREAD alone creates a read-only file, yet the descriptor that created it writes.
  const int fd = _wopen(W("ro").c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_write(fd, "x", 1), 1);
  _close(fd);
  EXPECT_EQ(GetFileAttributesW(W("ro").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(_waccess(W("ro").c_str(), 4), 0);
  EXPECT_EQ(_waccess(W("ro").c_str(), 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_waccess(W("ro").c_str(), 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wopen(W("ro").c_str(), _O_WRONLY | _O_BINARY), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wunlink(W("ro").c_str()), -1);
  EXPECT_EQ(errno, EACCES);

  EXPECT_EQ(_wchmod(W("ro").c_str(), _S_IREAD | _S_IWRITE), 0);
  EXPECT_EQ(_waccess(W("ro").c_str(), 6), 0);
  EXPECT_EQ(_wchmod(W("missing").c_str(), _S_IWRITE), -1);
  EXPECT_EQ(errno, ENOENT);

  Put("other", "o");
  EXPECT_EQ(_wrename(W("ro").c_str(), W("other").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wrename(W("ro").c_str(), W("moved").c_str()), 0);
  EXPECT_EQ(_wremove(W("moved").c_str()), 0);
  EXPECT_EQ(_wunlink(W("moved").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_wunlink(W("nodir\\x").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtIo, ShareFlagsMeetCreateFile) {
  Put("s", "s");
  int fd = -1;
  ASSERT_EQ(_wsopen_s(&fd, W("s").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0), 0);
  EXPECT_EQ(_wopen(W("s").c_str(), _O_WRONLY | _O_BINARY), -1);  // the first denies writers
  EXPECT_EQ(errno, EACCES);
  int other = -1;
  ASSERT_EQ(_wsopen_s(&other, W("s").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0), 0);
  HANDLE h = CreateFileW(W("s").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  _close(other);
  _close(fd);
  ASSERT_EQ(_wsopen_s(&fd, W("s").c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, 0), 0);
  EXPECT_EQ(_wsopen_s(&other, W("s").c_str(), _O_RDONLY, _SH_DENYNO, 0), EACCES);
  EXPECT_EQ(other, -1);
  _close(fd);
  EXPECT_EQ(_wsopen_s(&other, W("s").c_str(), _O_RDONLY, 0x99, 0), EINVAL);
}

}  // namespace
