#pragma once

#include <pthread.h>

#include <memory>

#include "sync/waitable.h"

namespace kp::win32 {

// A thread as the handle table sees it: signalled once its routine has returned.  Threads
// this library did not start get one on first use, ended when the thread ends.
class ThreadObject final : public Waitable {
 public:
  const char* TypeName() const override { return "Thread"; }
  bool Ready(DWORD) const override { return ended; }
  bool Take(DWORD) override { return false; }

  // Guarded by the dispatcher mutex.
  DWORD tid = 0;
  pthread_t native{};
  bool ended = false;
  DWORD exitCode = 0;
  DWORD suspendCount = 0;
  int priority = 0;
  // Set once the creator has let go of the std::thread: the routine waits for it, so that a
  // thread never ends before it is detached (the detaching thread would then free the
  // thread's storage, which ThreadSanitizer reports as a race).
  bool detached = false;
};

// The calling thread's object.
std::shared_ptr<ThreadObject> CurrentThreadObject();
// h may be the pseudo handle of the calling thread; nullptr for anything but a thread.
std::shared_ptr<ThreadObject> LookupThread(HANDLE h);

}  // namespace kp::win32
