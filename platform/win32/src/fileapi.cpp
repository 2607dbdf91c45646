// Handles on open files: CreateFileW and the calls that take its handle.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/win32/callguard.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "fdio.h"
#include "fileopen.h"
#include "handles.h"

namespace {

using kp::FailWith;
using namespace kp::win32;

struct FileObject : KernelObject {
  OpenedFile file;
  bool deleteOnClose = false;

  const char* TypeName() const override { return "File"; }
  // The descriptor lives as long as the last reference, so a call running on another
  // thread while the handle is closed still has a valid one.
  ~FileObject() override {
    if (deleteOnClose) {
      struct stat st;
      // Only the file this handle opened, should the name have moved on meanwhile.
      if (lstat(file.linuxPath.c_str(), &st) == 0 && st.st_ino == file.info.inode) unlink(file.linuxPath.c_str());
    }
    file.share.reset();
    close(file.fd);
  }
};

std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = LookupHandleAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

DWORD ErrnoError() {
  const int err = errno;
  return kp::Win32ErrorFromErrno(err);
}

// The new position of a move, checked before the pointer changes.
BOOL Seek(const FileObject& f, LONGLONG distance, DWORD method, LONGLONG& position) {
  LONGLONG base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(f.file.fd, 0, SEEK_CUR);
    if (base < 0) return FailWith(ErrnoError());
  } else if (method == FILE_END) {
    struct stat st;
    if (fstat(f.file.fd, &st) != 0) return FailWith(ErrnoError());
    base = st.st_size;
  } else {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (__builtin_add_overflow(base, distance, &position)) return FailWith(ERROR_INVALID_PARAMETER);
  if (position < 0) return FailWith(ERROR_NEGATIVE_SEEK);
  return TRUE;
}

BOOL MoveTo(const FileObject& f, LONGLONG position) {
  if (lseek(f.file.fd, position, SEEK_SET) < 0) return FailWith(ErrnoError());
  return TRUE;
}

BOOL Stat(const FileObject& f, FileInfo& info) {
  if (!InfoOfDescriptor(f.file.fd, BaseName(f.file.linuxPath), info)) return FailWith(ErrnoError());
  return TRUE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) try {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  OpenRequest r;
  r.access = dwDesiredAccess;
  r.share = dwShareMode;
  r.disposition = dwCreationDisposition;
  r.readOnlyNew = dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY;
  r.allowDirectory = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  const bool deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (deleteOnClose) r.access |= DELETE;
  if ((dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
    r.extraFlags = O_APPEND;

  auto object = std::make_shared<FileObject>();
  if (DWORD err = OpenFileCore(std::u16string_view(lpFileName, kp::Utf16Length(lpFileName)), r, object->file)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  object->deleteOnClose = deleteOnClose;
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(object->file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(object->file.fd, 0, 0, POSIX_FADV_RANDOM);
  const bool existed = object->file.existed;
  HANDLE h = InsertHandle(std::move(object));
  const bool reportExisting = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
} KP_WIN32_CATCH_RETURN(INVALID_HANDLE_VALUE)

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) try {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) return FailWith(ERROR_INVALID_PARAMETER);
  if (!f->file.canRead) return FailWith(ERROR_ACCESS_DENIED);
  const ssize_t done = ReadFully(f->file.fd, lpBuffer, nNumberOfBytesToRead);
  if (done < 0) return FailWith(ErrnoError());
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) try {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) return FailWith(ERROR_INVALID_PARAMETER);
  if (!f->file.canWrite) return FailWith(ERROR_ACCESS_DENIED);
  // Once some bytes are written a failure is a short write, as the platform reports it.
  const ssize_t done = WriteFully(f->file.fd, lpBuffer, nNumberOfBytesToWrite);
  if (done < 0) return FailWith(ErrnoError());
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) try {
  auto f = FileOf(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  const LONGLONG distance =
      lpDistanceToMoveHigh
          ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                  static_cast<DWORD>(lDistanceToMove))
          : lDistanceToMove;
  LONGLONG position;
  if (!Seek(*f, distance, dwMoveMethod, position)) return INVALID_SET_FILE_POINTER;
  if (!lpDistanceToMoveHigh && position > 0xFFFFFFFFLL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (!MoveTo(*f, position)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position);
} KP_WIN32_CATCH_RETURN(INVALID_SET_FILE_POINTER)

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  LONGLONG position;
  if (!Seek(*f, liDistanceToMove.QuadPart, dwMoveMethod, position) || !MoveTo(*f, position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL SetEndOfFile(HANDLE hFile) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->file.canWrite) return FailWith(ERROR_ACCESS_DENIED);
  const off_t position = lseek(f->file.fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(f->file.fd, position) != 0) return FailWith(ErrnoError());
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL FlushFileBuffers(HANDLE hFile) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->file.canWrite) return FailWith(ERROR_ACCESS_DENIED);
  if (fsync(f->file.fd) != 0 && errno != EINVAL) return FailWith(ErrnoError());  // EINVAL: a device
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) try {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size.QuadPart);
} KP_WIN32_CATCH_RETURN(INVALID_FILE_SIZE)

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!lpFileSize) return FailWith(ERROR_INVALID_PARAMETER);
  FileInfo info;
  if (!Stat(*f, info)) return FALSE;
  lpFileSize->QuadPart = static_cast<LONGLONG>(info.size);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  FileInfo info;
  if (!Stat(*f, info)) return FALSE;
  if (lpCreationTime) *lpCreationTime = info.creation;
  if (lpLastAccessTime) *lpLastAccessTime = info.lastAccess;
  if (lpLastWriteTime) *lpLastWriteTime = info.lastWrite;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  const FILETIME* given[2] = {lpLastAccessTime, lpLastWriteTime};
  for (int i = 0; i < 2; ++i) {
    int64_t seconds;
    int64_t nanoseconds;
    if (given[i] && kp::win32::UnixFromFileTime(*given[i], seconds, nanoseconds))
      times[i] = {static_cast<time_t>(seconds), static_cast<decltype(times[i].tv_nsec)>(nanoseconds)};
  }
  // A handle opened for attributes only has no descriptor futimens accepts: use the name.
  if (futimens(f->file.fd, times) != 0 &&
      (errno != EBADF || utimensat(AT_FDCWD, f->file.linuxPath.c_str(), times, 0) != 0))
    return FailWith(ErrnoError());
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) try {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!lpFileInformation) return FailWith(ERROR_INVALID_PARAMETER);
  FileInfo info;
  if (!Stat(*f, info)) return FALSE;
  auto& out = *lpFileInformation;
  out.dwFileAttributes = info.attributes;
  out.ftCreationTime = info.creation;
  out.ftLastAccessTime = info.lastAccess;
  out.ftLastWriteTime = info.lastWrite;
  out.dwVolumeSerialNumber = static_cast<DWORD>(info.device ^ (info.device >> 32));
  SplitSize(info.size, out.nFileSizeHigh, out.nFileSizeLow);
  out.nNumberOfLinks = info.links;
  SplitSize(info.inode, out.nFileIndexHigh, out.nFileIndexLow);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetFileType(HANDLE hFile) try {
  auto f = FileOf(hFile);
  if (!f) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(f->file.fd, &st) != 0) {
    SetLastError(ErrnoError());
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
} KP_WIN32_CATCH_RETURN(FILE_TYPE_UNKNOWN)
