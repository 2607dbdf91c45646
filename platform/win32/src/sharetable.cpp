#include "sharetable.h"

#include <map>
#include <mutex>

#include <platform/win32/fileapi.h>
#include <platform/win32/winerror.h>

namespace kp::win32 {
namespace {

struct Open {
  ShareAccess access;
  DWORD share;
  const ShareLock* owner;
};

struct Table {
  std::mutex mutex;
  std::multimap<std::pair<ULONGLONG, ULONGLONG>, Open> opens;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: files may close during exit
  return *table;
}

bool Conflicts(const ShareAccess& a, DWORD aShare, const ShareAccess& b, DWORD bShare) {
  return (a.read && !(bShare & FILE_SHARE_READ)) || (a.write && !(bShare & FILE_SHARE_WRITE)) ||
         (a.remove && !(bShare & FILE_SHARE_DELETE)) || (b.read && !(aShare & FILE_SHARE_READ)) ||
         (b.write && !(aShare & FILE_SHARE_WRITE)) || (b.remove && !(aShare & FILE_SHARE_DELETE));
}

}  // namespace

ShareAccess ShareAccessFromMask(DWORD access) {
  ShareAccess a;
  const bool all = access & GENERIC_ALL;
  a.read = all || (access & (GENERIC_READ | FILE_READ_DATA | GENERIC_EXECUTE));
  a.write = all || (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA));
  a.remove = all || (access & DELETE);
  return a;
}

ShareLock::~ShareLock() {
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto [begin, end] = t.opens.equal_range({device_, inode_});
  for (auto it = begin; it != end; ++it)
    if (it->second.owner == this) {
      t.opens.erase(it);
      break;
    }
}

std::unique_ptr<ShareLock> AcquireShare(ULONGLONG device, ULONGLONG inode, ShareAccess access, DWORD share,
                                        DWORD& err) {
  err = ERROR_SUCCESS;
  if (!access.Any()) return nullptr;
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto [begin, end] = t.opens.equal_range({device, inode});
  for (auto it = begin; it != end; ++it)
    if (Conflicts(access, share, it->second.access, it->second.share)) {
      err = ERROR_SHARING_VIOLATION;
      return nullptr;
    }
  std::unique_ptr<ShareLock> owner(new ShareLock(device, inode));
  t.opens.emplace(std::make_pair(device, inode), Open{access, share, owner.get()});
  return owner;
}

bool ShareAllowsDelete(ULONGLONG device, ULONGLONG inode) {
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto [begin, end] = t.opens.equal_range({device, inode});
  for (auto it = begin; it != end; ++it)
    if (!(it->second.share & FILE_SHARE_DELETE)) return false;
  return true;
}

}  // namespace kp::win32
