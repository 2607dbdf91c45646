#include "environment/envlock.h"
#include "registry/hive.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "fdutil.h"
#include "registry/hivefile.h"

namespace kp::reg {
namespace {

using win32::LockedFile;
using win32::ReadAll;
using win32::WriteAll;

LONG LastErrno() { return static_cast<LONG>(Win32ErrorFromErrno(errno)); }

std::string TimeStamp() {
  const time_t now = time(nullptr);
  struct tm tm {};
  win32::LocalTimeParts(now, tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames without ever replacing an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

Hive::Hive(std::string stem) : stem_(std::move(stem)) {}

Hive::FileId Hive::IdOf(const struct stat& st) {
  FileId id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  id.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return id;
}

void Hive::Reset() {
  std::lock_guard guard(mutex_);
  root_ = Key();
  loaded_ = false;
  loadedPath_.clear();
  loadedId_ = FileId();
  reported_ = false;
}

LONG Hive::Read(const std::function<LONG(const Key& root)>& fn) {
  std::lock_guard guard(mutex_);
  if (!stem_.empty()) {
    const std::string dir = StateDir("registry");
    if (dir.empty()) return LastErrno();
    if (LONG e = Refresh(dir, false)) return e;
  }
  return fn(root_);
}

LONG Hive::Write(const std::function<LONG(Key& root, bool& changed)>& fn) {
  std::lock_guard guard(mutex_);
  std::string dir;
  std::unique_ptr<LockedFile> lock;
  if (!stem_.empty()) {
    dir = StateDir("registry");
    if (dir.empty()) return LastErrno();
    lock = std::make_unique<LockedFile>(dir + "/" + stem_ + ".lock", O_RDWR);
    if (lock->error()) return static_cast<LONG>(lock->error());
    // Under the lock the file is the latest any process wrote: change that, not our cache.
    if (LONG e = Refresh(dir, true)) return e;
  }
  Key copy(root_);
  bool changed = false;
  if (LONG e = fn(copy, changed); e || !changed) return e;
  if (!stem_.empty()) {
    if (LONG e = Store(dir, copy)) return e;
  }
  root_ = std::move(copy);
  return ERROR_SUCCESS;
}

LONG Hive::Refresh(const std::string& dir, bool locked) {
  const std::string path = dir + "/" + stem_ + ".hive";
  FileId id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) id = IdOf(st);
  else if (errno != ENOENT) return LastErrno();
  if (loaded_ && path == loadedPath_ && id == loadedId_) return ERROR_SUCCESS;
  if (!loaded_ || path != loadedPath_) RemoveLeftovers(dir, locked);
  try {
    return Load(dir, path, locked);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

void Hive::RemoveLeftovers(const std::string& dir, bool locked) {
  // Under the hive's lock no writer is between creating its temporary file and renaming it:
  // any temporary file there is one a killed writer left.
  std::unique_ptr<LockedFile> lock;
  if (!locked) {
    lock = std::make_unique<LockedFile>(dir + "/" + stem_ + ".lock", O_RDWR);
    if (lock->error()) return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  const std::string prefix = "." + stem_ + ".hive.";
  std::vector<std::string> leftovers;
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name.size() == prefix.size() + kTempSuffixLength && name.substr(0, prefix.size()) == prefix)
      leftovers.emplace_back(name);
  }
  for (const std::string& name : leftovers) unlinkat(dirfd(d.get()), name.c_str(), 0);
}

LONG Hive::Load(const std::string& dir, const std::string& path, bool locked) {
  Key fresh;
  FileId id;
  // Non-blocking, so that a FIFO put in the hive's place cannot hang the open.
  win32::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd && errno != ENOENT) return LastErrno();
  if (fd) {
    std::string text;
    struct stat st;
    const bool statted = fstat(fd.get(), &st) == 0;
    // Only a plain file is a hive: a pipe, a device or a link to one is refused as corrupt.
    const bool regular = statted && S_ISREG(st.st_mode);
    const bool ok = statted && (!regular || ReadAll(fd.get(), text));
    const LONG readError = ok ? 0 : LastErrno();
    fd = win32::UniqueFd();
    if (!ok) return readError;
    id = IdOf(st);
    if (!regular || !ParseHive(text, fresh)) {
      if (!MoveAside(dir, path, id, locked, regular ? "cannot be parsed" : "is not a plain file"))
        return ERROR_REGISTRY_CORRUPT;
      fresh = Key();
      id = FileId();
    }
  }
  if (loaded_ && path == loadedPath_) CarryIds(root_, fresh);
  root_ = std::move(fresh);
  loaded_ = true;
  loadedPath_ = path;
  loadedId_ = id;
  return ERROR_SUCCESS;
}

bool Hive::MoveAside(const std::string& dir, const std::string& path, const FileId& parsed, bool locked,
                     const char* why) {
  std::unique_ptr<LockedFile> lock;
  if (!locked) {
    lock = std::make_unique<LockedFile>(dir + "/" + stem_ + ".lock", O_RDWR);
    if (lock->error()) return false;
  }
  // Another process may have replaced the file since it was read: move only what failed.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!(IdOf(st) == parsed)) return true;
  std::string target = path + ".corrupt-" + TimeStamp();
  bool moved = RenameNoReplace(path, target);
  for (int n = 1; !moved && errno == EEXIST && n < 1000; ++n) {
    target = path + ".corrupt-" + TimeStamp() + "-" + std::to_string(n);
    moved = RenameNoReplace(path, target);
  }
  if (!reported_) {
    reported_ = true;
    const std::string text = "kplatform registry: " + path + " " + why + "; " +
                             (moved ? "moved to " + target + ", starting empty\n" : "it could not be moved aside\n");
    std::fputs(text.c_str(), stderr);
    const std::u16string wide = Utf8ToUtf16Lossy(text);
    OutputDebugStringW(wide.c_str());
  }
  return moved;
}

LONG Hive::Store(const std::string& dir, const Key& root) {
  const std::string path = dir + "/" + stem_ + ".hive";
  std::string tmp = dir + "/." + stem_ + ".hive." + std::string(kTempSuffixLength, 'X');
  win32::UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return LastErrno();
  // Gone again on every path but the rename, a throwing one included.
  win32::TemporaryFile temp(std::move(tmp));
  const std::string text = SerializeHive(root);
  const bool ok = WriteAll(fd.get(), text) && fsync(fd.get()) == 0;
  LONG error = ok ? 0 : LastErrno();
  if (!fd.Close() && !error) error = LastErrno();
  if (!error && rename(temp.path().c_str(), path.c_str()) != 0) error = LastErrno();
  if (error) return error;
  temp.Keep();
  if (win32::UniqueFd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) fsync(dfd.get());
  struct stat st;
  loadedId_ = stat(path.c_str(), &st) == 0 ? IdOf(st) : FileId();
  loadedPath_ = path;
  loaded_ = true;
  return ERROR_SUCCESS;
}

}  // namespace kp::reg
