#include "fileinfo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace kp::win32 {
namespace {

constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01, seconds
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

void Fill(const struct statx& st, std::string_view name, FileInfo& info) {
  const mode_t mode = st.stx_mode;
  info.isDirectory = S_ISDIR(mode);
  info.isRegular = S_ISREG(mode);
  info.ownerCanWrite = (mode & S_IWUSR) != 0;
  DWORD attrs = 0;
  if (info.isDirectory) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  if (!info.ownerCanWrite) attrs |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
  info.attributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  const auto& born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
  info.creation = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  info.lastAccess = FileTimeFromUnix(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
  info.lastWrite = FileTimeFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  info.size = info.isDirectory ? 0 : st.stx_size;
  info.device = (ULONGLONG(st.stx_dev_major) << 32) | st.stx_dev_minor;
  info.inode = st.stx_ino;
  info.links = st.stx_nlink;
}

}  // namespace

bool InfoOfPath(const std::string& path, FileInfo& info, bool followLinks) {
  struct statx st;
  if ((!followLinks || statx(AT_FDCWD, path.c_str(), 0, kStatxMask, &st) != 0) &&
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0)
    return false;
  Fill(st, BaseName(path), info);
  return true;
}

bool InfoOfDescriptor(int fd, std::string_view name, FileInfo& info) {
  struct statx st;
  if (statx(fd, "", AT_EMPTY_PATH, kStatxMask, &st) != 0) return false;
  Fill(st, name, info);
  return true;
}

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  ULONGLONG ticks = 0;
  if (seconds >= -kEpochDifference)
    ticks = ULONGLONG(seconds + kEpochDifference) * 10000000ULL + nanoseconds / 100;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool UnixFromFileTime(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds) {
  if ((ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0) ||
      (ft.dwLowDateTime == 0xFFFFFFFFu && ft.dwHighDateTime == 0xFFFFFFFFu))
    return false;
  const ULONGLONG ticks = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  seconds = static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference;
  nanoseconds = static_cast<int64_t>(ticks % 10000000ULL) * 100;
  return true;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

DWORD PathError(int err, const std::string& path) {
  if (err == ENOENT) {
    std::string_view parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    const size_t slash = parent.rfind('/');
    if (slash == std::string_view::npos) return ERROR_FILE_NOT_FOUND;
    const std::string folder(parent.substr(0, slash == 0 ? 1 : slash));
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  return Win32ErrorFromErrno(err);
}

}  // namespace kp::win32
