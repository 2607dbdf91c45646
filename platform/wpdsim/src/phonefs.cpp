#include "phonefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>

namespace kp::wpdsim {

bool ValidPhoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool PhoneDir(std::string_view name, std::string& dir) {
  if (!ValidPhoneName(name)) return false;
  std::string root = kp::StateDir("devices");
  if (root.empty()) return false;
  dir = root + "/" + std::string(name);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT LockPhone(int dirFd, int& lockFd, bool& alone) {
  alone = false;
  lockFd = openat(dirFd, "lock", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // A phone that no opener has locked yet gets its lock file now; a folder without a store
  // gets none, so that a removal in progress is not undone.
  if (lockFd < 0 && errno == ENOENT && faccessat(dirFd, "phone.db", F_OK, 0) == 0)
    lockFd = openat(dirFd, "lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return errno == ENOENT ? kNoPhoneResult : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  alone = flock(lockFd, LOCK_EX | LOCK_NB) == 0;
  while (!alone && flock(lockFd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(lockFd);
    lockFd = -1;
    return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
  }
  if (LockFileRemoved(lockFd)) {
    close(lockFd);
    lockFd = -1;
    return kNoPhoneResult;
  }
  return S_OK;
}

void ShareLock(int lockFd) {
  while (flock(lockFd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

bool LockFileRemoved(int lockFd) {
  struct stat st;
  return fstat(lockFd, &st) != 0 || st.st_nlink == 0;
}

SharedPage* MapSharedPage(int lockFd) {
  constexpr size_t kPage = 4096;
  struct stat st;
  if (fstat(lockFd, &st) != 0) return nullptr;
  // Openers may extend it at once; they extend it to the same size, and zeroes are a count.
  if (static_cast<size_t>(st.st_size) < kPage && ftruncate(lockFd, kPage) != 0) return nullptr;
  void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedPage*>(p);
}

void UnmapSharedPage(SharedPage* page) {
  if (page) munmap(page, 4096);
}

bool ProcessGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

namespace {
pid_t ParsePid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return 0;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > 0 && v <= INT32_MAX ? static_cast<pid_t>(v) : 0;
}
// The pid of ".new-<name>-<pid>", or 0.
pid_t CreatorOf(std::string_view name) {
  size_t dash = name.rfind('-');
  return name.starts_with(".new-") && dash != std::string_view::npos ? ParsePid(name.substr(dash + 1)) : 0;
}
// The pid of "<pid>-<n>.part", or 0.
pid_t UploaderOf(std::string_view name) {
  size_t dash = name.find('-');
  return name.ends_with(".part") && dash != std::string_view::npos ? ParsePid(name.substr(0, dash)) : 0;
}
}  // namespace

void RemoveLeftoverCreates(const std::string& root) {
  DIR* d = opendir(root.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (ProcessGone(CreatorOf(n))) gone.emplace_back(n);
  }
  closedir(d);
  for (const auto& n : gone) {
    RemoveFolderContents(root + "/" + n);
    rmdir((root + "/" + n).c_str());
  }
}

void RemoveStagedUploads(int dirFd, bool all) {
  int fd = openat(dirFd, "staging", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  std::vector<std::string> doomed;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (all || ProcessGone(UploaderOf(n))) doomed.emplace_back(n);
  }
  for (const auto& n : doomed) unlinkat(dirfd(d), n.c_str(), 0);
  closedir(d);
}

void RemoveFolderContents(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) {
    std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveFolderContents(p);
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int MoveNoReplace(int dirFd, const std::string& from, const std::string& to) {
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
  unlinkat(dirFd, from.c_str(), 0);
  return 0;
}

}  // namespace kp::wpdsim
