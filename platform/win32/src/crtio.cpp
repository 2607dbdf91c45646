// The C run time's descriptor calls, over the same open as CreateFileW.
#include <platform/win32/callguard.h>
#include <platform/win32/io.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "fdio.h"
#include "fileopen.h"

namespace {

using namespace kp::win32;

int ErrnoFromWin32(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIRECTORY:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    default:
      return EINVAL;
  }
}

int FailErrno(int err) {
  errno = err;
  return -1;
}

// The share entries of descriptors opened here, dropped by _close.
struct Descriptors {
  std::mutex mutex;
  std::map<int, std::unique_ptr<ShareLock>> shares;
};

Descriptors& TheDescriptors() {
  static Descriptors* d = new Descriptors;  // never destroyed: descriptors may close during exit
  return *d;
}

DWORD Disposition(int oflag) {
  if (oflag & _O_CREAT) {
    if (oflag & _O_EXCL) return CREATE_NEW;
    return (oflag & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
  }
  return (oflag & _O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

bool ShareFromFlag(int shflag, int accessMode, DWORD& share) {
  switch (shflag) {
    case _SH_DENYRW: share = 0; return true;
    case _SH_DENYWR: share = FILE_SHARE_READ; return true;
    case _SH_DENYRD: share = FILE_SHARE_WRITE; return true;
    case _SH_DENYNO: share = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
    case _SH_SECURE: share = accessMode == _O_RDONLY ? FILE_SHARE_READ : 0; return true;
    default: return false;
  }
}

int FromLastError() { return FailErrno(ErrnoFromWin32(GetLastError())); }

}  // namespace

errno_t _wsopen_s(int* pfh, const char16_t* filename, int oflag, int shflag, int pmode) try {
  if (pfh) *pfh = -1;
  constexpr int kKnown = 3 | _O_APPEND | _O_RANDOM | _O_SEQUENTIAL | _O_NOINHERIT | _O_CREAT | _O_TRUNC | _O_EXCL |
                         _O_SHORT_LIVED | _O_BINARY;
  const int accessMode = oflag & 3;
  OpenRequest r;
  const bool badPmode = (oflag & _O_CREAT) && (pmode & ~(_S_IREAD | _S_IWRITE));
  if (!pfh || !filename || (oflag & ~kKnown) || accessMode == 3 || badPmode ||
      !ShareFromFlag(shflag, accessMode, r.share))
    return errno = EINVAL;
  r.access = accessMode == _O_RDONLY ? GENERIC_READ
             : accessMode == _O_WRONLY ? GENERIC_WRITE
                                       : GENERIC_READ | GENERIC_WRITE;
  r.disposition = Disposition(oflag);
  r.readOnlyNew = !(pmode & _S_IWRITE);
  r.extraFlags = (oflag & _O_APPEND) ? O_APPEND : 0;

  OpenedFile f;
  if (DWORD err = OpenFileCore(std::u16string_view(filename, kp::Utf16Length(filename)), r, f))
    return errno = ErrnoFromWin32(err);
  if (oflag & (_O_SEQUENTIAL | _O_RANDOM))
    posix_fadvise(f.fd, 0, 0, (oflag & _O_SEQUENTIAL) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
  auto& d = TheDescriptors();
  {
    // _close erases and closes under this lock, so the number cannot be in the map already.
    std::lock_guard lock(d.mutex);
    d.shares[f.fd] = std::move(f.share);
  }
  *pfh = f.fd;
  return 0;
} KP_CRT_CATCH_ERRNO()

int _wopen(const char16_t* filename, int oflag, int pmode) try {
  int fd;
  return _wsopen_s(&fd, filename, oflag, _SH_DENYNO, pmode) == 0 ? fd : -1;
} KP_CRT_CATCH_RETURN(-1)

int _read(int fd, void* buffer, unsigned int count) try {
  if (count > INT_MAX || (!buffer && count)) return FailErrno(EINVAL);
  ssize_t n;
  do n = read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n < 0 ? FailErrno(errno == EISDIR ? EACCES : errno) : static_cast<int>(n);
} KP_CRT_CATCH_RETURN(-1)

int _write(int fd, const void* buffer, unsigned int count) try {
  if (count > INT_MAX || (!buffer && count)) return FailErrno(EINVAL);
  return static_cast<int>(WriteFully(fd, buffer, count));
} KP_CRT_CATCH_RETURN(-1)

int _close(int fd) try {
  auto& d = TheDescriptors();
  std::unique_ptr<ShareLock> share;
  std::lock_guard lock(d.mutex);
  if (auto it = d.shares.find(fd); it != d.shares.end()) {
    share = std::move(it->second);
    d.shares.erase(it);
  }
  if (close(fd) == 0 || errno == EINTR) return 0;  // after EINTR Linux has closed it
  return FailErrno(errno);
} KP_CRT_CATCH_RETURN(-1)

int64_t _lseeki64(int fd, int64_t offset, int origin) try {
  if (origin < SEEK_SET || origin > SEEK_END) return FailErrno(EINVAL);
  const off_t pos = lseek(fd, offset, origin);
  return pos < 0 ? FailErrno(errno) : pos;
} KP_CRT_CATCH_RETURN(-1)

int64_t _filelengthi64(int fd) try {
  struct stat st;
  return fstat(fd, &st) != 0 ? FailErrno(EBADF) : st.st_size;
} KP_CRT_CATCH_RETURN(-1)

int _wchmod(const char16_t* filename, int pmode) try {
  const DWORD attrs = (pmode & _S_IWRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(filename, attrs) ? 0 : FromLastError();
} KP_CRT_CATCH_RETURN(-1)

int _wunlink(const char16_t* filename) { return DeleteFileW(filename) ? 0 : FromLastError(); }

int _wremove(const char16_t* filename) try { return _wunlink(filename); } KP_CRT_CATCH_RETURN(-1)

int _wrename(const char16_t* oldname, const char16_t* newname) try {
  if (MoveFileExW(oldname, newname, MOVEFILE_COPY_ALLOWED)) return 0;
  return GetLastError() == ERROR_ALREADY_EXISTS ? FailErrno(EACCES) : FromLastError();
} KP_CRT_CATCH_RETURN(-1)

int _waccess(const char16_t* path, int mode) try {
  if (mode & ~6) return FailErrno(EINVAL);
  const DWORD attrs = GetFileAttributesW(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return FromLastError();
  if ((mode & 2) && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return FailErrno(EACCES);
  return 0;
} KP_CRT_CATCH_RETURN(-1)
