#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

#include "user_state.h"

using namespace kp::win32::user;

namespace {

#define KP_THREAD_ONLY_FILTER (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))

// Handles one message another thread sent to this one; the lock is released meanwhile.
void DeliverSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Sent>& sent) {
  WNDPROC proc = nullptr;
  if (Window* w = FindWindowLocked(sent->hwnd); w && w->threadId == CurrentThreadId()) proc = w->proc;
  lock.unlock();
  const LRESULT result = proc ? proc(sent->hwnd, sent->message, sent->wParam, sent->lParam) : 0;
  lock.lock();
  sent->result = result;
  sent->done = true;
  sent->sender->cv.notify_all();
}

void DeliverAllSent(std::unique_lock<std::mutex>& lock, Queue& q) {
  while (!q.sent.empty()) {
    auto sent = std::move(q.sent.front());
    q.sent.pop_front();
    DeliverSent(lock, sent);
  }
}

bool FilterMatches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (hwnd == KP_THREAD_ONLY_FILTER ? m.hwnd != nullptr : (hwnd && m.hwnd != hwnd)) return false;
  if (m.message == WM_QUIT || (min == 0 && max == 0)) return true;
  return m.message >= min && m.message <= max;
}

// The core of GetMessageW and PeekMessageW: sent messages first, then posted ones in order,
// then a pending quit.  Blocks when `wait` is set; returns false when nothing is there.
bool Retrieve(MSG* out, HWND hwnd, UINT min, UINT max, UINT remove, bool wait) {
  std::vector<Retrieved> undispatched;  // freed after the lock is released
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto q = CurrentQueueLocked();
  for (auto it = q->retrieved.begin(); it != q->retrieved.end();) {
    if (it->dispatching) {
      ++it;
    } else {
      undispatched.push_back(std::move(*it));
      it = q->retrieved.erase(it);
    }
  }
  for (;;) {
    DeliverAllSent(lock, *q);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!FilterMatches(it->msg, hwnd, min, max)) continue;
      *out = it->msg;
      if (remove & PM_REMOVE) {
        if (it->payload) q->retrieved.push_back({std::move(it->payload), 0});
        q->posted.erase(it);
      }
      return true;
    }
    if (q->quit) {
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(q->quitCode);
      if (remove & PM_REMOVE) q->quit = false;
      return true;
    }
    if (!wait) return false;
    q->cv.wait(lock);
  }
}

bool ValidFilter(HWND hwnd) {
  if (!hwnd || hwnd == KP_THREAD_ONLY_FILTER) return true;
  std::lock_guard lock(TheState().mutex);
  return FindWindowLocked(hwnd) != nullptr;
}

}  // namespace

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) try {
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  Window* w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->threadId == CurrentThreadId()) {
    WNDPROC proc = w->proc;
    lock.unlock();
    return proc(hWnd, Msg, wParam, lParam);
  }
  auto target = QueueOfLocked(w->threadId);
  if (!target) return 0;
  auto self = CurrentQueueLocked();
  auto sent = std::make_shared<Sent>(Sent{hWnd, Msg, wParam, lParam, 0, false, self});
  target->sent.push_back(sent);
  target->cv.notify_all();
  while (!sent->done) {
    // Messages sent to us while we wait are handled, so two threads sending to each other
    // do not deadlock.
    if (!self->sent.empty()) {
      DeliverAllSent(lock, *self);
      continue;
    }
    self->cv.wait(lock);
  }
  return sent->result;
} KP_WIN32_CATCH_RETURN(0)

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) try {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (!hWnd) {
    PostLocked(*CurrentQueueLocked(), nullptr, Msg, wParam, lParam, nullptr);
    return TRUE;
  }
  Window* w = FindWindowLocked(hWnd);
  auto q = w ? QueueOfLocked(w->threadId) : nullptr;
  if (!q) return kp::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  PostLocked(*q, hWnd, Msg, wParam, lParam, nullptr);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) try {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto q = idThread == CurrentThreadId() ? CurrentQueueLocked() : QueueOfLocked(idThread);
  if (!q) return kp::FailWith(ERROR_INVALID_THREAD_ID);
  PostLocked(*q, nullptr, Msg, wParam, lParam, nullptr);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

VOID PostQuitMessage(INT nExitCode) try {
  std::lock_guard lock(TheState().mutex);
  auto q = CurrentQueueLocked();
  q->quit = true;
  q->quitCode = nExitCode;
  q->cv.notify_all();
} KP_WIN32_CATCH_VOID()

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) try {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, true);
  return lpMsg->message == WM_QUIT ? 0 : 1;
} KP_WIN32_CATCH_RETURN(-1)

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) try {
  if (!lpMsg) return kp::FailWith(ERROR_INVALID_PARAMETER);
  if (!ValidFilter(hWnd)) return kp::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false) ? TRUE : FALSE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL WaitMessage() try {
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto q = CurrentQueueLocked();
  for (;;) {
    DeliverAllSent(lock, *q);
    if (!q->posted.empty() || q->quit) return TRUE;
    q->cv.wait(lock);
  }
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL TranslateMessage(const MSG* lpMsg) try {
  if (!lpMsg) return FALSE;
  switch (lpMsg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
} KP_WIN32_CATCH_RETURN(FALSE)

LRESULT DispatchMessageW(const MSG* lpMsg) try {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  auto q = CurrentQueueLocked();
  const BYTE* payload = reinterpret_cast<const BYTE*>(lpMsg->lParam);
  auto find = [&] {
    for (auto it = q->retrieved.begin(); it != q->retrieved.end(); ++it)
      if (it->payload.get() == payload) return it;
    return q->retrieved.end();
  };
  if (auto it = find(); it != q->retrieved.end()) ++it->dispatching;
  WNDPROC proc = nullptr;
  if (Window* w = FindWindowLocked(lpMsg->hwnd); w && w->threadId == q->threadId) proc = w->proc;
  lock.unlock();
  const LRESULT result = proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
  Retrieved done;  // freed after the lock is released
  lock.lock();
  if (auto it = find(); it != q->retrieved.end() && --it->dispatching == 0) {
    done = std::move(*it);
    q->retrieved.erase(it);
  }
  lock.unlock();
  return result;
} KP_WIN32_CATCH_RETURN(0)
