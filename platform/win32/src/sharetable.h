// Share modes between the opens of this process, keyed by device and inode.  Other
// processes are not seen.
#pragma once

#include <memory>

#include <platform/win32/basetypes.h>

namespace kp::win32 {

// What an open does to the file's data, reduced from its access mask.
struct ShareAccess {
  bool read = false, write = false, remove = false;
  bool Any() const { return read || write || remove; }
};
ShareAccess ShareAccessFromMask(DWORD access);

class ShareLock;
// A lock for the open, or ERROR_SHARING_VIOLATION in `err`.  An open without data access
// takes part in no check and gets an empty lock (nullptr with err 0).
std::unique_ptr<ShareLock> AcquireShare(ULONGLONG device, ULONGLONG inode, ShareAccess access, DWORD share,
                                        DWORD& err);

// One open's entry, registered while it lives.
class ShareLock {
 public:
  ~ShareLock();
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

 private:
  friend std::unique_ptr<ShareLock> AcquireShare(ULONGLONG, ULONGLONG, ShareAccess, DWORD, DWORD&);
  ShareLock(ULONGLONG device, ULONGLONG inode) : device_(device), inode_(inode) {}
  ULONGLONG device_, inode_;
};

// Whether deleting or renaming the file is compatible with its opens (all of them share
// delete).
bool ShareAllowsDelete(ULONGLONG device, ULONGLONG inode);

}  // namespace kp::win32
