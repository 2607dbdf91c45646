#include <algorithm>
#include <vector>

#include <platform/win32/callguard.h>
#include <platform/win32/sync.h>

#include "mutex_object.h"

namespace kp::win32 {
namespace {

// The mutexes the calling thread owns, so that its end can abandon them.  The references
// keep a mutex alive while it is owned, even when all its handles were closed.
struct OwnedMutexes {
  std::vector<std::shared_ptr<MutexObject>> list;
  ~OwnedMutexes() { AbandonAll(); }
  void AbandonAll();
};
thread_local OwnedMutexes t_owned;

void OwnedMutexes::AbandonAll() {
  if (list.empty()) return;
  const DWORD tid = CurrentTid();
  std::vector<std::shared_ptr<MutexObject>> ending;
  std::lock_guard lock(Dispatcher().mutex);
  for (auto& m : list) {
    m->Abandon(tid);
    m->WakeWaiters();
  }
  ending.swap(list);
}

}  // namespace

void AbandonOwnedMutexes() { t_owned.AbandonAll(); }

bool MutexObject::Take(DWORD tid) {
  if (owner_ == tid) {
    ++count_;
    return false;
  }
  owner_ = tid;
  count_ = 1;
  bool abandoned = abandoned_;
  abandoned_ = false;
  if (file_) {
    abandoned = file_->MarkPresent() || abandoned;
    file_->WriteMark(tid);
  }
  t_owned.list.push_back(shared_from_this());
  return abandoned;
}

bool MutexObject::Release(DWORD tid) {
  if (owner_ != tid || count_ == 0) return false;
  if (--count_ > 0) return true;
  owner_ = 0;
  if (file_) file_->UnlockOwner(true);
  auto& list = t_owned.list;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& m) { return m.get() == this; });
  if (it != list.end()) {
    auto keep = std::move(*it);  // may be the last reference: destroyed after the erase
    list.erase(it);
  }
  return true;
}

void MutexObject::Abandon(DWORD tid) {
  if (owner_ != tid) return;
  owner_ = 0;
  count_ = 0;
  abandoned_ = true;
  if (file_) file_->UnlockOwner(false);  // the mark stays: other processes learn it too
}

namespace {

// Takes a fresh mutex for the calling thread at once (it cannot be owned yet in this process).
void TakeInitially(MutexObject& m) {
  const DWORD tid = CurrentTid();
  std::lock_guard lock(Dispatcher().mutex);
  if (m.TryLockShared(tid)) m.Take(tid);
}

std::shared_ptr<MutexObject> OpenLockFile(const ObjectName& name, bool create, bool& othersPresent) {
  auto file = LockFile::Open(name, create);
  if (!file) return nullptr;
  othersPresent = file->OthersPresent();
  if (!create && !othersPresent) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // a file left behind, but nobody has the mutex
    return nullptr;
  }
  if (!file->HoldPresence()) return nullptr;
  return std::make_shared<MutexObject>(std::move(file));
}

}  // namespace
}  // namespace kp::win32

using kp::win32::MutexObject;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) try {
  if (!lpName || !*lpName) {
    auto m = std::make_shared<MutexObject>();
    if (bInitialOwner) kp::win32::TakeInitially(*m);
    HANDLE h = kp::win32::InsertHandle(std::move(m));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  kp::win32::ObjectName name;
  if (!kp::win32::ParseObjectName(lpName, name)) return nullptr;
  return kp::win32::CreateOrOpenNamed<MutexObject>(name, [&](bool& existedElsewhere) {
    auto m = kp::win32::OpenLockFile(name, true, existedElsewhere);
    if (m && bInitialOwner && !existedElsewhere) kp::win32::TakeInitially(*m);
    return m;
  });
} KP_WIN32_CATCH_RETURN(nullptr)

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) try {
  return kp::win32::OpenNamed<MutexObject>(lpName, [](const kp::win32::ObjectName& name) {
    bool othersPresent = false;
    return kp::win32::OpenLockFile(name, false, othersPresent);
  });
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL ReleaseMutex(HANDLE hMutex) try {
  auto m = kp::win32::LookupHandleAs<MutexObject>(hMutex);
  if (!m) return kp::FailWith(ERROR_INVALID_HANDLE);
  std::lock_guard lock(kp::win32::Dispatcher().mutex);
  if (!m->Release(kp::win32::CurrentTid())) return kp::FailWith(ERROR_NOT_OWNER);
  m->WakeWaiters();
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
