#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>

#include "thread/thread_object.h"
#include "waitable.h"

namespace kp::win32 {

std::shared_ptr<Waitable> LookupWaitable(HANDLE h) {
  if (h == GetCurrentThread()) return CurrentThreadObject();
  return LookupHandleAs<Waitable>(h);
}

namespace {

using Clock = std::chrono::steady_clock;
using Objects = std::span<const std::shared_ptr<Waitable>>;

// One attempt under the dispatcher mutex: the result code, or nothing when not satisfied.
std::optional<DWORD> TryAny(const Objects& objects, DWORD tid) {
  for (size_t i = 0; i < objects.size(); ++i) {
    auto& o = *objects[i];
    if (o.Ready(tid) && o.TryLockShared(tid)) {
      const bool abandoned = o.Take(tid);
      return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
    }
  }
  return std::nullopt;
}

// All or nothing: every object is checked and locked before any is taken.
std::optional<DWORD> TryAll(const Objects& objects, DWORD tid) {
  for (auto& o : objects)
    if (!o->Ready(tid)) return std::nullopt;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->TryLockShared(tid)) {
      while (i-- > 0) objects[i]->UnlockShared(tid);
      return std::nullopt;
    }
  }
  std::optional<size_t> abandoned;
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i]->Take(tid) && !abandoned) abandoned = i;
  return abandoned ? static_cast<DWORD>(WAIT_ABANDONED_0 + *abandoned) : WAIT_OBJECT_0;
}

DWORD Fail(DWORD err) {
  SetLastError(err);
  return WAIT_FAILED;
}

}  // namespace
}  // namespace kp::win32

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds, BOOL) try {
  using namespace kp::win32;
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) return Fail(ERROR_INVALID_PARAMETER);
  // One object, as every lock's wait is, is kept without an allocation.
  std::shared_ptr<Waitable> single;
  std::vector<std::shared_ptr<Waitable>> several;
  if (nCount > 1) several.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto o = LookupWaitable(lpHandles[i]);
    if (!o) return Fail(ERROR_INVALID_HANDLE);
    if (nCount == 1) {
      single = std::move(o);
      break;
    }
    if (bWaitAll && std::find(several.begin(), several.end(), o) != several.end())
      return Fail(ERROR_INVALID_PARAMETER);
    several.push_back(std::move(o));
  }
  const Objects objects = nCount == 1 ? Objects(&single, 1) : Objects(several);
  const bool polls = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->ChangesElsewhere(); });
  const bool infinite = dwMilliseconds == INFINITE;
  const auto deadline = infinite ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(dwMilliseconds);
  const DWORD tid = CurrentTid();
  auto backoff = std::chrono::milliseconds(1);

  auto& d = Dispatcher();
  std::unique_lock lock(d.mutex);
  WaitBlock block;
  bool registered = false;
  // Leaves the objects' lists on every return, still under the lock.
  struct Unregister {
    const Objects& objects;
    WaitBlock& block;
    bool& registered;
    ~Unregister() {
      if (registered)
        for (auto& o : objects) o->RemoveWaiter(&block);
    }
  } unregister{objects, block, registered};
  for (;;) {
    if (auto r = bWaitAll ? TryAll(objects, tid) : TryAny(objects, tid)) return *r;
    const auto now = infinite && !polls ? Clock::time_point() : Clock::now();
    if (!infinite && now >= deadline) return WAIT_TIMEOUT;
    if (!registered) {
      for (auto& o : objects) o->AddWaiter(&block);
      registered = true;
    }
    if (polls) {
      // Another process's release notifies nobody here: look again after a short pause.
      auto until = now + backoff;
      if (!infinite) until = std::min(until, deadline);
      block.cv.wait_until(lock, until);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(16));
    } else if (infinite) {
      block.cv.wait(lock);
    } else {
      block.cv.wait_until(lock, deadline);
    }
  }
} KP_WIN32_CATCH_RETURN(WAIT_FAILED)

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) try {
  return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
} KP_WIN32_CATCH_RETURN(WAIT_FAILED)

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) try {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
} KP_WIN32_CATCH_RETURN(WAIT_FAILED)

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) try {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
} KP_WIN32_CATCH_RETURN(WAIT_FAILED)
