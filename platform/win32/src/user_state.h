// The windowing state of the process: classes, windows, per-thread queues and device
// notification registrations, all under one lock.  Window procedures are never called with
// the lock held: they may post, send, create and destroy.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/win32/winuser.h>

namespace kp::win32::user {

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC proc = nullptr;
  INT wndExtra = 0;
  size_t windows = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  DWORD threadId = 0;
  HWND parent = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  bool destroying = false;
};

using Payload = std::unique_ptr<BYTE[]>;

struct Posted {
  MSG msg;
  Payload payload;  // what msg.lParam points to, when the message owns it
};

struct Queue;

struct Sent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

// A payload handed out by GetMessageW / PeekMessageW(PM_REMOVE): kept until the message is
// dispatched, or until the next retrieval when it is not.
struct Retrieved {
  Payload payload;
  int dispatching = 0;
};

struct Queue {
  DWORD threadId = 0;
  std::condition_variable cv;
  std::deque<Posted> posted;
  std::deque<std::shared_ptr<Sent>> sent;
  bool quit = false;
  INT quitCode = 0;
  std::vector<Retrieved> retrieved;
};

struct State {
  std::mutex mutex;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  uintptr_t nextWindow = 0x10000;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
};

State& TheState();
DWORD CurrentThreadId();

// With the state lock held:
Window* FindWindowLocked(HWND h);
std::shared_ptr<Queue> QueueOfLocked(DWORD threadId);
// The calling thread's queue, created on first use and removed when the thread ends.
std::shared_ptr<Queue> CurrentQueueLocked();
void PostLocked(Queue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Payload payload);
// Moves out every queued message of a window (the caller frees them after unlocking).
std::vector<Posted> TakeMessagesOfLocked(HWND h);

}  // namespace kp::win32::user
