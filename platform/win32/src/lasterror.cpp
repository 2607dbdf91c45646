#include <cerrno>

#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace {
thread_local DWORD t_lastError = 0;
}

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
DWORD GetLastError() { return t_lastError; }

namespace kp {

DWORD Win32ErrorFromErrno(int err) {
  struct Row {
    int err;
    DWORD win32;
  };
  static constexpr Row kTable[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EBUSY, ERROR_BUSY},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EAGAIN, ERROR_LOCK_VIOLATION},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {EIO, ERROR_GEN_FAILURE},
      {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
      {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
      {EPIPE, ERROR_BROKEN_PIPE},
      {ESPIPE, ERROR_SEEK},
      {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
      {ERANGE, ERROR_ARITHMETIC_OVERFLOW},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {EINTR, ERROR_OPERATION_ABORTED},
      {ECANCELED, ERROR_CANCELLED},
      {ENOSYS, ERROR_NOT_SUPPORTED},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
      {EFAULT, ERROR_NOACCESS},
      {EDEADLK, ERROR_POSSIBLE_DEADLOCK},
  };
  for (const auto& row : kTable)
    if (row.err == err) return row.win32;
  return ERROR_GEN_FAILURE;
}

}  // namespace kp
