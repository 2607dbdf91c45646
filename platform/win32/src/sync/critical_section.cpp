#include <atomic>
#include <mutex>
#include <new>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/winerror.h>

#include "waitable.h"

namespace {

// Recursive, with its owner known, so that a Leave by another thread can be refused.
struct CriticalSectionImpl {
  std::mutex mutex;
  std::atomic<DWORD> owner{0};  // written only by the thread that holds mutex
  LONG depth = 0;
};
static_assert(sizeof(CriticalSectionImpl) <= sizeof(CRITICAL_SECTION::Storage));
static_assert(alignof(CriticalSectionImpl) <= 8);

CriticalSectionImpl* Impl(LPCRITICAL_SECTION cs) {
  return cs ? static_cast<CriticalSectionImpl*>(cs->Impl) : nullptr;
}

}  // namespace

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD) try {
  if (!lpCriticalSection) return kp::FailWith(ERROR_INVALID_PARAMETER);
  lpCriticalSection->Impl = new (lpCriticalSection->Storage) CriticalSectionImpl;
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) try {
  return InitializeCriticalSectionEx(lpCriticalSection, dwSpinCount, 0);
} KP_WIN32_CATCH_RETURN(FALSE)

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) try {
  InitializeCriticalSectionEx(lpCriticalSection, 0, 0);
} KP_WIN32_CATCH_VOID()

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = Impl(lpCriticalSection);
  if (!cs) return;
  const DWORD tid = kp::win32::CurrentTid();
  if (cs->owner.load(std::memory_order_relaxed) != tid) {
    cs->mutex.lock();
    cs->owner.store(tid, std::memory_order_relaxed);
  }
  ++cs->depth;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = Impl(lpCriticalSection);
  if (!cs) return FALSE;
  const DWORD tid = kp::win32::CurrentTid();
  if (cs->owner.load(std::memory_order_relaxed) != tid) {
    if (!cs->mutex.try_lock()) return FALSE;
    cs->owner.store(tid, std::memory_order_relaxed);
  }
  ++cs->depth;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = Impl(lpCriticalSection);
  if (!cs || cs->owner.load(std::memory_order_relaxed) != kp::win32::CurrentTid()) return;
  if (--cs->depth > 0) return;
  cs->owner.store(0, std::memory_order_relaxed);
  cs->mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = Impl(lpCriticalSection);
  if (!cs) return;
  cs->~CriticalSectionImpl();
  lpCriticalSection->Impl = nullptr;
}
