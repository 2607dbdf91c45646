#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/moduleregistration.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>

#include "sync/mutex_object.h"
#include "thread_object.h"

namespace kp::win32 {
namespace {

// The calling thread's object; one adopted on first use is ended by this holder's end
// (its mutexes are abandoned by their own per-thread list).
struct CurrentThreadHolder {
  std::shared_ptr<ThreadObject> object;
  bool adopted = false;
  ~CurrentThreadHolder() {
    if (!adopted) return;
    std::lock_guard lock(Dispatcher().mutex);
    object->ended = true;
    object->WakeWaiters();
  }
};
thread_local CurrentThreadHolder t_current;

struct ModuleThreads {
  std::mutex lock;
  std::map<HMODULE, ULONG> counts;
};
ModuleThreads& LiveModuleThreads() {
  static auto* threads = new ModuleThreads;  // used by threads that end after static destructors
  return *threads;
}

void RunThread(const std::shared_ptr<ThreadObject>& self, LPTHREAD_START_ROUTINE routine, LPVOID param,
               kp::ModuleThreadHold& hold) {
  t_current.object = self;
  auto& d = Dispatcher();
  {
    std::unique_lock lock(d.mutex);
    self->tid = CurrentTid();
    self->native = pthread_self();
    d.changed.notify_all();  // CreateThread waits for the id
    d.changed.wait(lock, [&] { return self->suspendCount == 0 && self->detached; });
  }
  const DWORD code = routine(param);
  hold.Drop();  // nothing of the routine's module runs any more
  AbandonOwnedMutexes();  // before the handle is signalled, as waiters expect
  std::lock_guard lock(d.mutex);
  self->exitCode = code;
  self->ended = true;
  self->WakeWaiters();
}

bool ValidPriority(int p) {
  return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) || p == THREAD_PRIORITY_IDLE ||
         p == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_current.object) {
    auto self = std::make_shared<ThreadObject>();
    self->tid = CurrentTid();
    self->native = pthread_self();
    t_current.object = std::move(self);
    t_current.adopted = true;
  }
  return t_current.object;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE h) {
  if (h == GetCurrentThread()) return CurrentThreadObject();
  return LookupHandleAs<ThreadObject>(h);
}

}  // namespace kp::win32

using kp::win32::Dispatcher;
using kp::win32::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) try {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto self = std::make_shared<ThreadObject>();
  self->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
  try {
    kp::ModuleThreadHold hold(kp::ModuleFromAddress(reinterpret_cast<const void*>(lpStartAddress)));
    // Detached at once: the handle is the thread's only owner, and waiting is done on it.
    std::thread([self, lpStartAddress, lpParameter, hold = std::move(hold)]() mutable {
      kp::win32::RunThread(self, lpStartAddress, lpParameter, hold);
    }).detach();
    {
      std::lock_guard lock(Dispatcher().mutex);
      self->detached = true;
    }
    Dispatcher().changed.notify_all();
  } catch (const std::system_error& e) {
    SetLastError(e.code().value() == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : kp::Win32ErrorFromErrno(e.code().value()));
    return nullptr;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD tid;
  {
    std::unique_lock lock(Dispatcher().mutex);
    Dispatcher().changed.wait(lock, [&] { return self->tid != 0; });
    tid = self->tid;
  }
  if (lpThreadId) *lpThreadId = tid;
  return kp::win32::InsertHandle(std::move(self));
} KP_WIN32_CATCH_RETURN(nullptr)

DWORD ResumeThread(HANDLE hThread) try {
  auto t = kp::win32::LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  DWORD previous;
  {
    std::lock_guard lock(Dispatcher().mutex);
    previous = t->suspendCount;
    if (t->suspendCount > 0) --t->suspendCount;
  }
  if (previous == 1) Dispatcher().changed.notify_all();
  return previous;
} KP_WIN32_CATCH_RETURN(0xFFFFFFFFu)

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) try {
  auto t = kp::win32::LookupThread(hThread);
  if (!t) return kp::FailWith(ERROR_INVALID_HANDLE);
  if (!lpExitCode) return kp::FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Dispatcher().mutex);
  *lpExitCode = t->ended ? t->exitCode : STILL_ACTIVE;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetCurrentThreadId() { return kp::win32::CurrentTid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

BOOL SetThreadPriority(HANDLE hThread, int nPriority) try {
  auto t = kp::win32::LookupThread(hThread);
  if (!t) return kp::FailWith(ERROR_INVALID_HANDLE);
  if (!kp::win32::ValidPriority(nPriority)) return kp::FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Dispatcher().mutex);
  t->priority = nPriority;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

int GetThreadPriority(HANDLE hThread) try {
  auto t = kp::win32::LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard lock(Dispatcher().mutex);
  return t->priority;
} KP_WIN32_CATCH_RETURN(THREAD_PRIORITY_ERROR_RETURN)

namespace kp {

ULONG ModuleThreadCount(HMODULE module) {
  auto& t = kp::win32::LiveModuleThreads();
  std::lock_guard lock(t.lock);
  auto it = t.counts.find(module);
  return it == t.counts.end() ? 0 : it->second;
}

ModuleThreadHold::ModuleThreadHold(HMODULE module) : module_(module) {
  if (!module_) return;
  auto& t = kp::win32::LiveModuleThreads();
  std::lock_guard lock(t.lock);
  ++t.counts[module_];
}

ModuleThreadHold& ModuleThreadHold::operator=(ModuleThreadHold&& o) noexcept {
  if (this != &o) {
    Drop();
    module_ = std::exchange(o.module_, nullptr);
  }
  return *this;
}

void ModuleThreadHold::Drop() noexcept {
  if (!module_) return;
  auto& t = kp::win32::LiveModuleThreads();
  std::lock_guard lock(t.lock);
  auto it = t.counts.find(std::exchange(module_, nullptr));
  if (it != t.counts.end() && --it->second == 0) t.counts.erase(it);
}

}  // namespace kp
