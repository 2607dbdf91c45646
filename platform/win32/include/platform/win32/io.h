// The C run time's descriptor calls on wide paths.  Descriptors are Linux descriptors;
// errno takes the run time's values (ENOENT, EACCES, EEXIST, EBADF, ...).
//
// Only binary mode exists: _O_TEXT and the Unicode text modes are refused with EINVAL, and
// an open naming neither _O_TEXT nor _O_BINARY is binary.  Every descriptor is
// close-on-exec (_O_NOINHERIT or not).  Share modes (_wsopen_s) join those of CreateFileW:
// enforced within this process only.
#pragma once

#include <cstdint>

#include <platform/win32/basetypes.h>

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_TEMPORARY 0x0040  // not supported: EINVAL
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_SHORT_LIVED 0x1000
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _O_WTEXT 0x10000
#define _O_U16TEXT 0x20000
#define _O_U8TEXT 0x40000

// Permission of a created file: with _S_IWRITE it can be written (0x180 is read and write),
// with _S_IREAD alone it is read-only.  Never a POSIX mode.
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _SH_SECURE 0x80

using errno_t = int;

// _wsopen_s with _SH_DENYNO; -1 and errno on failure.  A folder is EACCES.
KP_WIN32_API int _wopen(const char16_t* filename, int oflag, int pmode = 0);
// 0, or the errno value (also stored in errno) with *pfh = -1.
KP_WIN32_API errno_t _wsopen_s(int* pfh, const char16_t* filename, int oflag, int shflag, int pmode);
KP_WIN32_API int _read(int fd, void* buffer, unsigned int count);
// Repeats short and interrupted writes; -1 (ENOSPC) only when nothing could be written.
KP_WIN32_API int _write(int fd, const void* buffer, unsigned int count);
KP_WIN32_API int _close(int fd);
KP_WIN32_API int64_t _lseeki64(int fd, int64_t offset, int origin);
KP_WIN32_API int64_t _filelengthi64(int fd);
// _S_IWRITE gives the owner write permission, its absence removes every write bit.
KP_WIN32_API int _wchmod(const char16_t* filename, int pmode);
KP_WIN32_API int _wunlink(const char16_t* filename);
KP_WIN32_API int _wremove(const char16_t* filename);
// An existing newname is EACCES; across file systems a file is copied (see MoveFileW).
KP_WIN32_API int _wrename(const char16_t* oldname, const char16_t* newname);
// mode 0 (exists), 2 (write), 4 (read) or 6; a read-only file refuses 2 with EACCES.
KP_WIN32_API int _waccess(const char16_t* path, int mode);
