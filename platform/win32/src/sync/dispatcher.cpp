#include "waitable.h"

#include <pthread.h>
#include <unistd.h>

namespace kp::win32 {
namespace {
thread_local DWORD t_tid = 0;
void ForgetTidInChild() { t_tid = 0; }
}  // namespace

DispatcherState& Dispatcher() {
  static DispatcherState* state = new DispatcherState;  // never destroyed: used by exiting threads
  return *state;
}

DWORD CurrentTid() {
  if (t_tid == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetTidInChild);
    (void)registered;
    t_tid = static_cast<DWORD>(gettid());
  }
  return t_tid;
}

}  // namespace kp::win32
