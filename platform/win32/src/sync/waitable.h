// The common base of everything a wait can name, and the one process-wide dispatcher lock
// that guards the state of all of them.  Every state change happens under Dispatcher().mutex
// and wakes the threads that wait for that object (WakeWaiters), so a wait on any set of
// objects only has to re-check its objects when woken.  Dispatcher().changed serves the
// thread start and resume waits alone: a process-wide wake-up for every released mutex made
// every waiting thread fight the running ones for the dispatcher lock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/win32/basetypes.h>

#include "handles.h"

namespace kp::win32 {

struct DispatcherState {
  std::mutex mutex;
  std::condition_variable changed;
};
DispatcherState& Dispatcher();

// The calling thread's kernel id, cached (and renewed in a forked child).
DWORD CurrentTid();

// A thread inside WaitForMultipleObjectsEx, known to every object it waits for.
struct WaitBlock {
  std::condition_variable cv;
};

class Waitable : public KernelObject {
 public:
  // These three under the dispatcher mutex.
  void AddWaiter(WaitBlock* block) { waiters_.push_back(block); }
  void RemoveWaiter(WaitBlock* block) {
    auto it = std::find(waiters_.begin(), waiters_.end(), block);
    if (it != waiters_.end()) waiters_.erase(it);
  }
  // After a change of the object's state.
  void WakeWaiters() {
    for (WaitBlock* block : waiters_) block->cv.notify_one();
  }

  // All of these run with the dispatcher mutex held, on the waiting thread.
  // True when the object could be taken by thread `tid` as far as this process knows.
  virtual bool Ready(DWORD tid) const = 0;
  // Takes what other processes share (a named mutex's lock); false when another holds it.
  virtual bool TryLockShared(DWORD /*tid*/) { return true; }
  // Undoes a TryLockShared that was not followed by Take.
  virtual void UnlockShared(DWORD /*tid*/) {}
  // Consumes the signal (auto-reset, ownership); true when a mutex was abandoned.
  virtual bool Take(DWORD tid) = 0;
  // True when readiness can change without a notification of this process.
  virtual bool ChangesElsewhere() const { return false; }

 private:
  std::vector<WaitBlock*> waiters_;
};

// Resolves a handle (or the current-thread pseudo handle) to a waitable object.
std::shared_ptr<Waitable> LookupWaitable(HANDLE h);

}  // namespace kp::win32
