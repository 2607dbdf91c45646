#include "lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "environment/envlock.h"

namespace kp::win32 {
namespace {

std::string LockFolder() {
  if (std::string dir = EnvText("KPLATFORM_LOCK_DIR"); !dir.empty()) return dir;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

bool IsPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// FNV-1a, 128 bits, as 32 hexadecimal digits.
std::string Fnv1a128Hex(const std::string& s) {
  unsigned __int128 h = (static_cast<unsigned __int128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(0x0000000001000000ull) << 64) | 0x000000000000013Bull;
  for (unsigned char c : s) {
    h ^= c;
    h *= prime;
  }
  char out[33];
  std::snprintf(out, sizeof out, "%016" PRIx64 "%016" PRIx64, static_cast<uint64_t>(h >> 64),
                static_cast<uint64_t>(h));
  return out;
}

// A name of plain characters stands as it is; any other keeps a readable start and gets the
// hash of the whole name after a "~", which plain names never contain.
std::string FilePart(const std::string& utf8) {
  constexpr size_t kMaxPlain = 120;
  bool plain = utf8.size() <= kMaxPlain && utf8[0] != '.';
  for (char c : utf8) plain = plain && IsPlain(c);
  if (plain) return utf8;
  std::string readable;
  for (size_t i = 0; i < utf8.size() && readable.size() < 40; ++i) readable.push_back(IsPlain(utf8[i]) ? utf8[i] : '_');
  return readable + "~" + Fnv1a128Hex(utf8);
}

bool SetLock(int fd, short type, off_t start, bool wait = false) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

std::unique_ptr<LockFile> Fail(int fd, DWORD err) {
  if (fd >= 0) close(fd);
  SetLastError(err);
  return nullptr;
}

}  // namespace

std::string LockFile::PathFor(const ObjectName& name) {
  std::string scope = name.global ? "g" : "l" + std::to_string(getuid());
  return LockFolder() + "/kpmutex-" + scope + "-" + FilePart(name.utf8);
}

std::unique_ptr<LockFile> LockFile::Open(const ObjectName& name, bool create) {
  const std::string path = PathFor(name);
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // A global name is shared: every account may wait and release.  A per-user one is the
  // user's alone.
  const mode_t mode = name.global ? 0666 : 0600;
  int fd = -1;
  // Open before create: a sticky folder refuses O_CREAT on another account's existing file.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) break;
    if (!create) return Fail(-1, ERROR_FILE_NOT_FOUND);
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      fchmod(fd, mode);  // past the umask
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return Fail(-1, Win32ErrorFromErrno(errno));
  // Only a plain file of one link: never a device, a pipe or someone else's file linked here.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return Fail(fd, ERROR_ACCESS_DENIED);
  // A per-user file made by another account is refused: that account could hold the mutex
  // forever or write a mark that fakes an abandonment.
  if (!name.global) {
    if (st.st_uid != geteuid()) return Fail(fd, ERROR_ACCESS_DENIED);
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) return Fail(fd, ERROR_ACCESS_DENIED);
  }
  return std::unique_ptr<LockFile>(new LockFile(fd));
}

LockFile::~LockFile() { close(fd_); }

bool LockFile::OthersPresent() const {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool LockFile::HoldPresence() {
  // Shared locks only wait for a writer, and nobody takes byte 1 exclusively.
  if (SetLock(fd_, F_RDLCK, 1, true)) return true;
  SetLastError(Win32ErrorFromErrno(errno));
  return false;
}

bool LockFile::TryLockOwner() { return SetLock(fd_, F_WRLCK, 0); }

void LockFile::UnlockOwner(bool clearMark) {
  if (clearMark && ftruncate(fd_, 0) != 0) {
    // Unable to clear: the next owner hears of an abandoned mutex, the safe side.
  }
  SetLock(fd_, F_UNLCK, 0);
}

bool LockFile::MarkPresent() const {
  struct stat st;
  return fstat(fd_, &st) == 0 && st.st_size > 0;
}

void LockFile::WriteMark(DWORD tid) {
  char mark[48];
  const int n = std::snprintf(mark, sizeof mark, "%d %u\n", static_cast<int>(getpid()), tid);
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, mark, static_cast<size_t>(n), 0) != n) {
    // Without a mark an owner's death goes unreported; the exclusion itself still holds.
  }
}

}  // namespace kp::win32
