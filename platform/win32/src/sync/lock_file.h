// The file behind a named mutex, shared by every process that has the mutex open.
//
// It sits in a sticky folder every account can write ($KPLATFORM_LOCK_DIR, else /dev/shm,
// else /tmp).  The file of a global name is readable and writable by all; the file of a
// per-user name is the user's alone (mode 0600), and one that another account owns is refused.  Open-file-description locks on two bytes carry
// the state: byte 0 is held exclusively by the owning process, byte 1 shared by every process
// that has the mutex open.  While a process owns the mutex the file holds its mark (pid and
// thread id); release empties the file.  A lock the kernel dropped with the mark still there
// means the owner died: the next owner is told the mutex was abandoned.
#pragma once

#include <memory>
#include <string>

#include "object_names.h"

namespace kp::win32 {

class LockFile {
 public:
  // Opens the file of that name, creating it when create is set; nullptr with the last
  // error set (ERROR_FILE_NOT_FOUND when it is missing and create is not set).
  static std::unique_ptr<LockFile> Open(const ObjectName& name, bool create);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // True when another process (or another description) has the mutex open.
  bool OthersPresent() const;
  // Marks this process as having the mutex open, until the file is closed.
  bool HoldPresence();
  // Takes the owner lock without waiting; false when another description holds it.
  bool TryLockOwner();
  // Drops the owner lock; clearMark empties the file first (a proper release).
  void UnlockOwner(bool clearMark);
  // True when the file holds a mark: its last owner never released it.
  bool MarkPresent() const;
  void WriteMark(DWORD tid);

  // The file's path for a name (for tests and diagnostics).
  static std::string PathFor(const ObjectName& name);

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kp::win32
