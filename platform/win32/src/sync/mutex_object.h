#pragma once

#include <memory>

#include "lock_file.h"
#include "waitable.h"

namespace kp::win32 {

// A recursive mutex owned by one thread; with a lock file it also excludes other processes.
class MutexObject final : public Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(std::unique_ptr<LockFile> file = nullptr) : file_(std::move(file)) {}
  const char* TypeName() const override { return "Mutex"; }

  // Under the dispatcher mutex, as for every Waitable.
  bool Ready(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  bool TryLockShared(DWORD tid) override { return !file_ || owner_ == tid || file_->TryLockOwner(); }
  void UnlockShared(DWORD tid) override {
    if (file_ && owner_ != tid) file_->UnlockOwner(false);
  }
  bool Take(DWORD tid) override;
  bool ChangesElsewhere() const override { return file_ != nullptr; }
  // False when tid does not own the mutex.
  bool Release(DWORD tid);
  // The owning thread tid ends: the next owner is told.
  void Abandon(DWORD tid);

 private:
  DWORD owner_ = 0;  // thread id, 0 when free
  DWORD count_ = 0;  // recursion depth
  bool abandoned_ = false;
  std::unique_ptr<LockFile> file_;
};

// Abandons every mutex the calling thread owns (its end, or the end of its routine).
void AbandonOwnedMutexes();

}  // namespace kp::win32
