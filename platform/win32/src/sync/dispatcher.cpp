#include "waitable.h"

#include <pthread.h>
#include <unistd.h>

#include "object_names.h"

namespace kp::win32 {
namespace {

thread_local DWORD t_tid = 0;

// fork() keeps only the calling thread: both locks are held across it (in their usual order,
// names first) so that the child never inherits one taken by a thread that is gone.
void BeforeFork() {
  NamedObjectsMutex().lock();
  Dispatcher().mutex.lock();
}
void AfterForkInParent() {
  Dispatcher().mutex.unlock();
  NamedObjectsMutex().unlock();
}
void AfterForkInChild() {
  t_tid = 0;  // the child's thread has an id of its own
  ForgetNamedObjectsInChild();
  Dispatcher().mutex.unlock();
  NamedObjectsMutex().unlock();
}
[[maybe_unused]] const int kForkHandlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

DispatcherState& Dispatcher() {
  static DispatcherState* state = new DispatcherState;  // never destroyed: used by exiting threads
  return *state;
}

DWORD CurrentTid() {
  if (t_tid == 0) t_tid = static_cast<DWORD>(gettid());
  return t_tid;
}

}  // namespace kp::win32
