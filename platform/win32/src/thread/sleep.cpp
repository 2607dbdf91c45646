#include <sched.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <platform/win32/callguard.h>
#include <platform/win32/testing/timehooks.h>
#include <platform/win32/thread.h>

namespace {

struct SleepHookSlot {
  std::mutex mutex;
  std::shared_ptr<const std::function<void(DWORD)>> hook;
};

SleepHookSlot& TheSlot() {
  static SleepHookSlot* slot = new SleepHookSlot;  // never destroyed: threads may sleep during exit
  return *slot;
}

}  // namespace

namespace kp::testing {
void SetSleepHook(std::function<void(DWORD)> hook) {
  auto next = hook ? std::make_shared<const std::function<void(DWORD)>>(std::move(hook)) : nullptr;
  std::lock_guard lock(TheSlot().mutex);
  TheSlot().hook = std::move(next);
}
}  // namespace kp::testing

void Sleep(DWORD dwMilliseconds) try {
  std::shared_ptr<const std::function<void(DWORD)>> hook;
  {
    std::lock_guard lock(TheSlot().mutex);
    hook = TheSlot().hook;
  }
  if (hook) {
    (*hook)(dwMilliseconds);
    return;
  }
  if (dwMilliseconds == 0) {
    sched_yield();
  } else if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  }
} KP_WIN32_CATCH_VOID()

DWORD SleepEx(DWORD dwMilliseconds, BOOL) try {
  Sleep(dwMilliseconds);
  return 0;
} KP_WIN32_CATCH_RETURN(0)

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

