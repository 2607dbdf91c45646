#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

#include "user_state.h"
#include "window_class.h"

namespace kp::win32::user {

HINSTANCE InstanceOrMain(HINSTANCE h) { return h ? h : GetModuleHandleW(nullptr); }

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name, HINSTANCE instance, bool allowGlobal) {
  auto matches = [name](const WindowClass& c) {
    if (IS_INTRESOURCE(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return EqualsNoCase(c.name, name);
  };
  std::shared_ptr<WindowClass> global;
  for (const auto& c : TheState().classes) {
    if (!matches(*c)) continue;
    if (c->instance == instance) return c;
    if (allowGlobal && (c->style & CS_GLOBALCLASS)) global = c;
  }
  return global;
}

}  // namespace kp::win32::user

using namespace kp::win32::user;

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) try {
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW) || !lpwcx->lpfnWndProc ||
      !lpwcx->lpszClassName || IS_INTRESOURCE(lpwcx->lpszClassName) || !*lpwcx->lpszClassName ||
      lpwcx->cbWndExtra < 0 || lpwcx->cbWndExtra > 40 || lpwcx->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const HINSTANCE instance = InstanceOrMain(lpwcx->hInstance);
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (FindClassLocked(lpwcx->lpszClassName, instance, false)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  if (s.nextAtom == 0xFFFF) {  // atoms are never reused
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = lpwcx->lpszClassName;
  c->atom = s.nextAtom++;
  c->instance = instance;
  c->style = lpwcx->style;
  c->proc = lpwcx->lpfnWndProc;
  c->wndExtra = lpwcx->cbWndExtra;
  s.classes.push_back(c);
  return c->atom;
} KP_WIN32_CATCH_RETURN(0)

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) try {
  if (!lpClassName) return kp::FailWith(ERROR_CLASS_DOES_NOT_EXIST);
  const HINSTANCE instance = InstanceOrMain(hInstance);
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto c = FindClassLocked(lpClassName, instance, false);
  if (!c) return kp::FailWith(ERROR_CLASS_DOES_NOT_EXIST);
  if (c->windows) return kp::FailWith(ERROR_CLASS_HAS_WINDOWS);
  std::erase(s.classes, c);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
