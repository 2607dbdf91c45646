// Creating and removing folders; deleting, moving and copying files.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/win32/callguard.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "fdio.h"
#include "fdutil.h"
#include "fileinfo.h"
#include "pathmap.h"
#include "sharetable.h"

namespace {

using kp::FailWith;
using namespace kp::win32;

DWORD Errno() { return kp::Win32ErrorFromErrno(errno); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  UniqueFd fd(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) fsync(fd.get());
}

// rename(2) that refuses an existing destination (EEXIST) unless `replace`.
int RenameNoReplace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str());
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: link then unlink refuses an existing name just as well.
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  unlink(from.c_str());
  return 0;
}

DWORD CopyData(int in, int out) {
  static constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    const ssize_t n = ReadFully(in, buffer.get(), kChunk);
    if (n < 0) return Errno();
    if (n == 0) return ERROR_SUCCESS;
    errno = 0;
    if (WriteFully(out, buffer.get(), static_cast<size_t>(n)) != n) return errno ? Errno() : ERROR_WRITE_FAULT;
  }
}

// Copies a file to a temporary name beside `to`, then renames it there, so that a failure
// never leaves a partial destination.  Permissions and times follow the source.
DWORD CopyThroughTemporary(const std::string& from, const std::string& to, bool replace, bool writeThrough) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return PathError(errno, from);
  struct stat st;
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  std::string name = FolderOf(to) + "/.kp-copy-XXXXXX";
  UniqueFd out(mkostemp(name.data(), O_CLOEXEC));
  if (!out) return PathError(errno, to);
  TemporaryFile temp(std::move(name));  // gone again on every path but the rename
  posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  DWORD err = CopyData(in.get(), out.get());
  in = UniqueFd();
  if (!err) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(out.get(), st.st_mode & 07777) != 0 || futimens(out.get(), times) != 0 ||
        (writeThrough && fsync(out.get()) != 0))
      err = Errno();
  }
  if (!out.Close() && !err) err = Errno();
  if (err) return err;
  if (RenameNoReplace(temp.path(), to, replace) != 0)
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : PathError(errno, to);
  temp.Keep();
  if (writeThrough) SyncFolder(to);
  return ERROR_SUCCESS;
}

// The checks Windows makes before a name is replaced or removed.
DWORD CheckRemovable(const FileInfo& info) {
  if (info.isDirectory || (info.isRegular && !info.ownerCanWrite)) return ERROR_ACCESS_DENIED;
  if (!ShareAllowsDelete(info.device, info.inode)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

DWORD Move(LPCWSTR source, LPCWSTR target, DWORD flags) {
  constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (!target || (flags & ~kKnown)) return ERROR_INVALID_PARAMETER;
  std::string from, to;
  if (DWORD err = MapName(source, from)) return err;
  if (DWORD err = MapName(target, to)) return err;
  FileInfo src, dst;
  if (!InfoOfPath(from, src, false)) return PathError(errno, from);
  if (!ShareAllowsDelete(src.device, src.inode)) return ERROR_SHARING_VIOLATION;
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  if (InfoOfPath(to, dst, false)) {
    if (dst.device == src.device && dst.inode == src.inode) return ERROR_SUCCESS;  // one file: nothing to do
    if (!replace) return ERROR_ALREADY_EXISTS;
    if (DWORD err = CheckRemovable(dst)) return err;
  }
  if (RenameNoReplace(from, to, replace) == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolder(to);
    return ERROR_SUCCESS;
  }
  switch (errno) {
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTDIR:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EXDEV:
      break;
    default:
      return PathError(errno, to);
  }
  if (!(flags & MOVEFILE_COPY_ALLOWED) || src.isDirectory) return ERROR_NOT_SAME_DEVICE;
  if (DWORD err = CopyThroughTemporary(from, to, replace, flags & MOVEFILE_WRITE_THROUGH)) return err;
  return unlink(from.c_str()) == 0 ? ERROR_SUCCESS : Errno();
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) try {
  std::string lp;
  if (DWORD err = MapName(lpPathName, lp)) return FailWith(err);
  if (mkdir(lp.c_str(), 0777) == 0) return TRUE;
  if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
  return FailWith(Errno());
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL RemoveDirectoryW(LPCWSTR lpPathName) try {
  std::string lp;
  if (DWORD err = MapName(lpPathName, lp)) return FailWith(err);
  if (rmdir(lp.c_str()) == 0) return TRUE;
  if (errno == ENOTDIR) return FailWith(ERROR_DIRECTORY);
  if (errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
  return FailWith(PathError(errno, lp));
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL DeleteFileW(LPCWSTR lpFileName) try {
  std::string lp;
  if (DWORD err = MapName(lpFileName, lp)) return FailWith(err);
  FileInfo info;
  if (!InfoOfPath(lp, info, false)) return FailWith(PathError(errno, lp));
  if (DWORD err = CheckRemovable(info)) return FailWith(err);
  if (unlink(lp.c_str()) != 0) return FailWith(PathError(errno, lp));
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) try {
  if (DWORD err = Move(lpExistingFileName, lpNewFileName, dwFlags)) return FailWith(err);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) try {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) try {
  std::string from, to;
  if (DWORD err = MapName(lpExistingFileName, from)) return FailWith(err);
  if (DWORD err = MapName(lpNewFileName, to)) return FailWith(err);
  FileInfo src, dst;
  if (!InfoOfPath(from, src)) return FailWith(PathError(errno, from));
  if (src.isDirectory) return FailWith(ERROR_ACCESS_DENIED);
  if (InfoOfPath(to, dst)) {
    if (bFailIfExists) return FailWith(ERROR_FILE_EXISTS);
    if (DWORD err = CheckRemovable(dst)) return FailWith(err);
  }
  DWORD err = CopyThroughTemporary(from, to, !bFailIfExists, false);
  if (err == ERROR_ALREADY_EXISTS) err = ERROR_FILE_EXISTS;
  return err ? FailWith(err) : TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
