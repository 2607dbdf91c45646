#include <cstring>
#include <unistd.h>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

#include "user_state.h"
#include "window_class.h"

using namespace kp::win32::user;

namespace {

// The window's procedure, read under the lock and called outside it.
LRESULT CallOwnProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(TheState().mutex);
    if (Window* w = FindWindowLocked(hwnd)) proc = w->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Removes a window after its last message; its queued messages are freed here.
void RemoveWindow(HWND hwnd) {
  std::vector<Posted> dropped;
  std::shared_ptr<Window> gone;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  dropped = TakeMessagesOfLocked(hwnd);
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == s.windows.end()) return;
  --it->second->cls->windows;
  gone = std::move(it->second);
  s.windows.erase(it);
}

}  // namespace

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     INT X, INT Y, INT nWidth, INT nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam) try {
  if (!lpClassName) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const HINSTANCE instance = InstanceOrMain(hInstance);
  HWND hwnd = nullptr;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto cls = FindClassLocked(lpClassName, instance, true);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (hWndParent && hWndParent != HWND_MESSAGE && !FindWindowLocked(hWndParent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto w = std::make_shared<Window>();
    hwnd = reinterpret_cast<HWND>(s.nextWindow);
    s.nextWindow += 4;  // never reused
    w->handle = hwnd;
    w->cls = cls;
    w->proc = cls->proc;
    w->threadId = CurrentQueueLocked()->threadId;
    w->parent = hWndParent == HWND_MESSAGE ? nullptr : hWndParent;
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    w->instance = instance;
    w->id = reinterpret_cast<LONG_PTR>(hMenu);
    w->extra.assign(size_t(cls->wndExtra), 0);
    ++cls->windows;
    s.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = instance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = X;
  cs.y = Y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  const LPARAM csParam = reinterpret_cast<LPARAM>(&cs);
  if (!CallOwnProc(hwnd, WM_NCCREATE, 0, csParam)) {
    CallOwnProc(hwnd, WM_NCDESTROY, 0, 0);
    RemoveWindow(hwnd);
    return nullptr;
  }
  if (CallOwnProc(hwnd, WM_CREATE, 0, csParam) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL DestroyWindow(HWND hWnd) try {
  std::vector<HWND> children;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindowLocked(hWnd);
    if (!w) return kp::FailWith(ERROR_INVALID_WINDOW_HANDLE);
    if (w->threadId != CurrentThreadId()) return kp::FailWith(ERROR_ACCESS_DENIED);
    if (w->destroying) return TRUE;  // asked again from its own WM_DESTROY
    w->destroying = true;
    for (const auto& [value, other] : s.windows)
      if (other->parent == hWnd) children.push_back(other->handle);
  }
  CallOwnProc(hWnd, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  CallOwnProc(hWnd, WM_NCDESTROY, 0, 0);
  RemoveWindow(hWnd);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL IsWindow(HWND hWnd) try {
  std::lock_guard lock(TheState().mutex);
  return FindWindowLocked(hWnd) ? TRUE : FALSE;
} KP_WIN32_CATCH_RETURN(FALSE)

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) try {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    default:
      return 0;
  }
} KP_WIN32_CATCH_RETURN(0)

namespace {

// Reads or writes one window field; `size` is 8 for the pointer calls and 4 for the LONG ones.
bool WindowField(HWND hWnd, INT index, size_t size, const LONG_PTR* newValue, LONG_PTR& old) {
  std::lock_guard lock(TheState().mutex);
  Window* w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (index >= 0) {
    if (size_t(index) + size > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    old = 0;
    std::memcpy(&old, w->extra.data() + index, size);
    if (size == 4) old = static_cast<LONG>(old);
    if (newValue) std::memcpy(w->extra.data() + index, newValue, size);
    return true;
  }
  LONG_PTR* field = nullptr;
  DWORD* flags = nullptr;
  switch (index) {
    case GWLP_USERDATA: field = &w->userData; break;
    case GWLP_ID: field = &w->id; break;
    case GWL_STYLE: flags = &w->style; break;
    case GWL_EXSTYLE: flags = &w->exStyle; break;
    case GWLP_WNDPROC:
      if (size != sizeof(LONG_PTR)) break;
      old = reinterpret_cast<LONG_PTR>(w->proc);
      if (newValue) {
        if (!*newValue) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        w->proc = reinterpret_cast<WNDPROC>(*newValue);
      }
      return true;
    case GWLP_HINSTANCE:
      if (size != sizeof(LONG_PTR) || newValue) break;
      old = reinterpret_cast<LONG_PTR>(w->instance);
      return true;
    case GWLP_HWNDPARENT:
      if (size != sizeof(LONG_PTR) || newValue) break;
      old = reinterpret_cast<LONG_PTR>(w->parent);
      return true;
  }
  if (field) {
    old = size == 4 ? static_cast<LONG>(*field) : *field;
    if (newValue) *field = *newValue;
    return true;
  }
  if (flags) {
    old = static_cast<LONG>(*flags);
    if (newValue) *flags = static_cast<DWORD>(*newValue);
    return true;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return false;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hWnd, INT nIndex) try {
  LONG_PTR old = 0;
  return WindowField(hWnd, nIndex, sizeof(LONG_PTR), nullptr, old) ? old : 0;
} KP_WIN32_CATCH_RETURN(0)

LONG_PTR SetWindowLongPtrW(HWND hWnd, INT nIndex, LONG_PTR dwNewLong) try {
  LONG_PTR old = 0;
  return WindowField(hWnd, nIndex, sizeof(LONG_PTR), &dwNewLong, old) ? old : 0;
} KP_WIN32_CATCH_RETURN(0)

LONG GetWindowLongW(HWND hWnd, INT nIndex) try {
  LONG_PTR old = 0;
  return WindowField(hWnd, nIndex, sizeof(LONG), nullptr, old) ? static_cast<LONG>(old) : 0;
} KP_WIN32_CATCH_RETURN(0)

LONG SetWindowLongW(HWND hWnd, INT nIndex, LONG dwNewLong) try {
  LONG_PTR value = dwNewLong, old = 0;
  return WindowField(hWnd, nIndex, sizeof(LONG), &value, old) ? static_cast<LONG>(old) : 0;
} KP_WIN32_CATCH_RETURN(0)

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) try {
  std::lock_guard lock(TheState().mutex);
  Window* w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return w->threadId;
} KP_WIN32_CATCH_RETURN(0)
