// Window classes, windows and message queues: enough of the windowing calls for hidden
// message windows and their loops.  Nothing is ever drawn.
//
// Every thread gets its own queue when it first creates a window or reads or posts to its
// queue.  Window handles are never reused: a destroyed or unknown window fails with
// ERROR_INVALID_WINDOW_HANDLE.  Messages still queued for a destroyed window, or in the
// queue of a thread that ends, are dropped (a payload they own is freed).  The windows of a
// thread that ends are removed without WM_DESTROY: their thread is gone.
#pragma once

#include <platform/win32/basetypes.h>
#include <platform/win32/dbt.h>

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  INT cbClsExtra;
  INT cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
using WNDCLASSEX = WNDCLASSEXW;
using PWNDCLASSEXW = WNDCLASSEXW*;

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  INT cy;
  INT cx;
  INT y;
  INT x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;
using CREATESTRUCT = CREATESTRUCTW;
using LPCREATESTRUCT = CREATESTRUCTW*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using PMSG = MSG*;
using LPMSG = MSG*;

#define MAKEINTATOM(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_TIMER 0x0113u
#define WM_DEVICECHANGE 0x0219u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define WS_OVERLAPPED 0x00000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_POPUP 0x80000000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_GLOBALCLASS 0x4000u

#define CW_USEDEFAULT (static_cast<INT>(0x80000000u))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)

// Class names compare ignoring ASCII case.  NULL hInstance is the main program.  A second
// registration of a name for the same instance fails with ERROR_CLASS_ALREADY_EXISTS.
KP_WIN32_API ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
KP_WIN32_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// Sends WM_NCCREATE then WM_CREATE (lpCreateParams = lpParam) synchronously; a WM_CREATE
// answer of -1 destroys the window and returns NULL.  hWndParent may be NULL, HWND_MESSAGE or
// a window.  The window belongs to the calling thread.
KP_WIN32_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, INT X,
                                  INT Y, INT nWidth, INT nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                  LPVOID lpParam);
// WM_DESTROY, the child windows, then WM_NCDESTROY.  Only the owner thread may destroy a
// window (else ERROR_ACCESS_DENIED).
KP_WIN32_API BOOL DestroyWindow(HWND hWnd);
KP_WIN32_API BOOL IsWindow(HWND hWnd);
// WM_NCCREATE answers TRUE, WM_CLOSE destroys the window, everything else gives 0.
KP_WIN32_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

KP_WIN32_API LONG_PTR GetWindowLongPtrW(HWND hWnd, INT nIndex);
KP_WIN32_API LONG_PTR SetWindowLongPtrW(HWND hWnd, INT nIndex, LONG_PTR dwNewLong);
KP_WIN32_API LONG GetWindowLongW(HWND hWnd, INT nIndex);
KP_WIN32_API LONG SetWindowLongW(HWND hWnd, INT nIndex, LONG dwNewLong);
KP_WIN32_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// On the window's own thread a direct call.  From another thread the message is queued
// for the window's thread, handled when that thread next reads its queue, and waited for;
// messages sent to the waiting thread meanwhile are handled too.  0 when the window or its
// thread goes away first.
KP_WIN32_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// NULL hWnd posts to the calling thread.  WM_QUIT posted to a window ends that thread's
// GetMessageW loop.
KP_WIN32_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID for a thread that has no queue.
KP_WIN32_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
KP_WIN32_API VOID PostQuitMessage(INT nExitCode);
// > 0 for a message, 0 for WM_QUIT, -1 for a bad window filter or NULL lpMsg.
// hWnd NULL: every message of the thread; (HWND)-1: thread messages only.
KP_WIN32_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
KP_WIN32_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Blocks until the queue holds a posted message or a quit request.
KP_WIN32_API BOOL WaitMessage();
// No key translation: TRUE for key messages, else FALSE.
KP_WIN32_API BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of msg.hwnd when that window still exists on this thread.
KP_WIN32_API LRESULT DispatchMessageW(const MSG* lpMsg);
