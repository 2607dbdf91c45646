#include "fileopen.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace kp::win32 {
namespace {

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = open(path.c_str(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool Creates(DWORD disposition) {
  return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// Refusals that Linux would not make (root writes anything) or makes differently.
DWORD CheckExisting(const FileInfo& info, const OpenRequest& r, bool write) {
  if (r.disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  if (info.isDirectory) {
    if (!r.allowDirectory || r.disposition == CREATE_ALWAYS || r.disposition == TRUNCATE_EXISTING)
      return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  }
  const bool truncates = r.disposition == CREATE_ALWAYS || r.disposition == TRUNCATE_EXISTING;
  if (!info.ownerCanWrite && (write || truncates)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD OpenFileCore(std::u16string_view path, const OpenRequest& r, OpenedFile& out) {
  if (r.disposition < CREATE_NEW || r.disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const ShareAccess access = ShareAccessFromMask(r.access);
  if (r.disposition == TRUNCATE_EXISTING && !access.write) return ERROR_INVALID_PARAMETER;
  std::string lp;
  if (DWORD err = MapWindowsPath(path, lp)) return err;

  FileInfo before;
  const bool exists = InfoOfPath(lp, before);
  if (exists)
    if (DWORD err = CheckExisting(before, r, access.write)) return err;

  int flags = O_CLOEXEC | O_NOCTTY | r.extraFlags;
  if (exists && before.isDirectory)
    flags = O_CLOEXEC | O_DIRECTORY | (access.Any() ? O_RDONLY : O_PATH);
  else if (access.read && access.write)
    flags |= O_RDWR;
  else if (access.write)
    flags |= O_WRONLY;
  else if (!access.read && !Creates(r.disposition))
    flags = O_CLOEXEC | O_PATH;
  const mode_t mode = r.readOnlyNew ? 0444 : 0666;

  int fd = -1;
  bool created = false;
  // An existing folder is only opened: Linux refuses O_CREAT together with O_DIRECTORY.
  if (Creates(r.disposition) && !(exists && before.isDirectory)) {
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      fd = OpenRetrying(lp, flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
      } else if (errno == EEXIST && r.disposition != CREATE_NEW) {
        fd = OpenRetrying(lp, flags, 0);
        if (fd < 0 && errno != ENOENT) break;  // ENOENT: removed meanwhile, create again
      } else {
        break;
      }
    }
  } else {
    fd = OpenRetrying(lp, flags, 0);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST && r.disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    return PathError(err, lp);
  }

  // Undoes the open (and a creation) on every failure below.
  auto fail = [&](DWORD err) {
    close(fd);
    if (created) unlink(lp.c_str());
    return err;
  };
  FileInfo info;
  if (!InfoOfDescriptor(fd, BaseName(lp), info)) return fail(Win32ErrorFromErrno(errno));
  if (!created)
    if (DWORD err = CheckExisting(info, r, access.write); err && r.disposition != CREATE_NEW) return fail(err);
  DWORD shareErr;
  auto share = AcquireShare(info.device, info.inode, access, r.share, shareErr);
  if (shareErr) return fail(shareErr);
  const bool mustTruncate = !created && (r.disposition == CREATE_ALWAYS || r.disposition == TRUNCATE_EXISTING);
  if (mustTruncate && info.size != 0) {
    const int rc = access.write ? ftruncate(fd, 0) : truncate(lp.c_str(), 0);
    if (rc != 0) return fail(Win32ErrorFromErrno(errno));
    info.size = 0;
  }

  out.fd = fd;
  out.linuxPath = std::move(lp);
  out.share = std::move(share);
  out.info = info;
  out.existed = !created;
  out.canRead = access.read;
  out.canWrite = access.write && !info.isDirectory;
  return ERROR_SUCCESS;
}

}  // namespace kp::win32
