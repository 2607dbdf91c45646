#include <cerrno>

#include <platform/win32/wcrt.h>

namespace {

struct Row {
  int err;
  const char16_t* text;
};

// The Windows run time's texts, found by the errno name: the numbers are this system's, so
// that an errno left by a Linux call gets the text of the same condition.  Conditions the
// Windows table has no text for give "Unknown error", as its unused slots do.
constexpr Row kTexts[] = {
    {0, u"No error"},
    {EPERM, u"Operation not permitted"},
    {ENOENT, u"No such file or directory"},
    {ESRCH, u"No such process"},
    {EINTR, u"Interrupted function call"},
    {EIO, u"Input/output error"},
    {ENXIO, u"No such device or address"},
    {E2BIG, u"Arg list too long"},
    {ENOEXEC, u"Exec format error"},
    {EBADF, u"Bad file descriptor"},
    {ECHILD, u"No child processes"},
    {EAGAIN, u"Resource temporarily unavailable"},
    {ENOMEM, u"Not enough space"},
    {EACCES, u"Permission denied"},
    {EFAULT, u"Bad address"},
    {EBUSY, u"Resource device"},
    {EEXIST, u"File exists"},
    {EXDEV, u"Improper link"},
    {ENODEV, u"No such device"},
    {ENOTDIR, u"Not a directory"},
    {EISDIR, u"Is a directory"},
    {EINVAL, u"Invalid argument"},
    {ENFILE, u"Too many open files in system"},
    {EMFILE, u"Too many open files"},
    {ENOTTY, u"Inappropriate I/O control operation"},
    {EFBIG, u"File too large"},
    {ENOSPC, u"No space left on device"},
    {ESPIPE, u"Invalid seek"},
    {EROFS, u"Read-only file system"},
    {EMLINK, u"Too many links"},
    {EPIPE, u"Broken pipe"},
    {EDOM, u"Domain error"},
    {ERANGE, u"Result too large"},
    {EDEADLK, u"Resource deadlock avoided"},
    {ENAMETOOLONG, u"Filename too long"},
    {ENOLCK, u"No locks available"},
    {ENOSYS, u"Function not implemented"},
    {ENOTEMPTY, u"Directory not empty"},
    {EILSEQ, u"Illegal byte sequence"},
};

}  // namespace

const char16_t* _wcserror(int errnum) {
  for (const Row& row : kTexts)
    if (row.err == errnum) return row.text;
  return u"Unknown error";
}

errno_t _wcserror_s(char16_t* buf, size_t count, int errnum) {
  if (!buf || count == 0) {
    errno = EINVAL;
    return EINVAL;
  }
  // Cut to fit, as the run time does: a short buffer still gets the start of the text.
  wcsncpy_s(buf, count, _wcserror(errnum), _TRUNCATE);
  return 0;
}
