#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

namespace {

// What the test window procedure saw, in order (per thread: each test thread runs its own).
thread_local std::vector<UINT> t_seen;
thread_local LRESULT t_createAnswer = 0;

constexpr UINT kAsk = WM_USER + 1;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  t_seen.push_back(msg);
  if (msg == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return t_createAnswer;
  }
  if (msg == kAsk) return static_cast<LRESULT>(wParam * 2) + GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

WNDCLASSEXW ClassOf(const char16_t* name, WNDPROC proc = RecordingProc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = kp_this_module();
  wc.lpszClassName = name;
  return wc;
}

HWND MakeWindow(const char16_t* cls, void* param = nullptr) {
  return CreateWindowExW(0, cls, cls, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                         kp_this_module(), param);
}

// Registers a class for the test and removes it afterwards.
struct ScopedClass {
  explicit ScopedClass(const char16_t* n, WNDPROC proc = RecordingProc) : name(n) {
    const WNDCLASSEXW wc = ClassOf(n, proc);
    atom = RegisterClassExW(&wc);
  }
  ~ScopedClass() { UnregisterClassW(name, kp_this_module()); }
  const char16_t* name;
  ATOM atom;
};

TEST(WindowClass, RegistrationRules) {
  ScopedClass c(u"KpTestClass");
  ASSERT_NE(c.atom, 0);
  WNDCLASSEXW again = ClassOf(u"KPTESTCLASS");
  SetLastError(0);
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  // The same name under another instance is another class.
  again.hInstance = GetModuleHandleW(u"kp_win32");
  const ATOM other = RegisterClassExW(&again);
  EXPECT_NE(other, 0);
  EXPECT_NE(other, c.atom);
  EXPECT_TRUE(UnregisterClassW(u"KpTestClass", again.hInstance));

  WNDCLASSEXW bad = ClassOf(u"KpBad");
  bad.cbSize = 48;
  EXPECT_EQ(RegisterClassExW(&bad), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HWND w = MakeWindow(MAKEINTATOM(c.atom));  // by atom as well as by name
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"KpTestClass", kp_this_module()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(w));

  EXPECT_FALSE(UnregisterClassW(u"KpNoSuchClass", kp_this_module()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(MakeWindow(u"KpNoSuchClass"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(Window, CreateParameterUserDataAndLifecycle) {
  ScopedClass c(u"KpLifecycle");
  t_seen.clear();
  int owner = 0;
  HWND w = MakeWindow(c.name, &owner);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&owner));
  EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), static_cast<LONG>(reinterpret_cast<LONG_PTR>(&owner)));
  EXPECT_EQ(SendMessageW(w, kAsk, 21, 0), 42 + reinterpret_cast<LONG_PTR>(&owner));
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE), static_cast<LONG>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(GetWindowLongPtrW(w, 7), 0);  // no extra bytes
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(w, &pid), 0u);
  EXPECT_NE(pid, 0u);

  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(t_seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, kAsk, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Handles are never reused.
  HWND next = MakeWindow(c.name);
  EXPECT_NE(next, w);
  DestroyWindow(next);
}

TEST(Window, CreateAnswerMinusOneDestroys) {
  ScopedClass c(u"KpRefuses");
  t_seen.clear();
  t_createAnswer = -1;
  EXPECT_EQ(MakeWindow(c.name), nullptr);
  t_createAnswer = 0;
  EXPECT_EQ(t_seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_TRUE(UnregisterClassW(c.name, kp_this_module()));  // no window left behind
}

TEST(Window, MessageWindowsAndChildren) {
  ScopedClass c(u"KpFamily");
  HWND parent = CreateWindowExW(0, c.name, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                kp_this_module(), nullptr);
  ASSERT_NE(parent, nullptr);
  HWND child = CreateWindowExW(0, c.name, nullptr, WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                               kp_this_module(), nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(CreateWindowExW(0, c.name, nullptr, 0, 0, 0, 0, 0, reinterpret_cast<HWND>(0x99),
                            nullptr, kp_this_module(), nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
}

TEST(MessageQueue, PostPeekGetAndDispatch) {
  ScopedClass c(u"KpQueue");
  HWND w = MakeWindow(c.name);
  ASSERT_NE(w, nullptr);
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  ASSERT_TRUE(PostMessageW(w, WM_APP, 1, 2));
  ASSERT_TRUE(PostMessageW(w, WM_USER, 3, 4));
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 5, 0, 0));  // a thread message
  // A range filter skips the first; NOREMOVE leaves the message queued.
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 5);
  EXPECT_EQ(msg.hwnd, nullptr);

  t_seen.clear();
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(msg.lParam, 2);
  EXPECT_FALSE(TranslateMessage(&msg));
  DispatchMessageW(&msg);
  ASSERT_EQ(GetMessageW(&msg, w, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER);
  DispatchMessageW(&msg);
  EXPECT_EQ(t_seen, (std::vector<UINT>{WM_APP, WM_USER}));

  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x4242), 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  PostQuitMessage(7);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit was taken
  DestroyWindow(w);
}

TEST(MessageQueue, DestroyedWindowLosesItsMessages) {
  ScopedClass c(u"KpGone");
  HWND w = MakeWindow(c.name);
  ASSERT_TRUE(PostMessageW(w, WM_APP, 0, 0));
  MSG stale{};
  ASSERT_TRUE(PeekMessageW(&stale, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(w);

  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(w, kAsk, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  t_seen.clear();
  EXPECT_EQ(DispatchMessageW(&stale), 0);  // its window is gone: nothing is called
  EXPECT_TRUE(t_seen.empty());
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

DEV_BROADCAST_DEVICEINTERFACE_W FilterFor(const GUID& g) {
  DEV_BROADCAST_DEVICEINTERFACE_W f{};
  f.dbcc_size = sizeof f;
  f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  f.dbcc_classguid = g;
  return f;
}

// A thread owning one window and running the standard loop until GetMessageW gives <= 0.
struct WindowThread {
  explicit WindowThread(const char16_t* cls) {
    std::promise<HWND> ready;
    auto created = ready.get_future();
    thread = std::thread([this, cls, &ready] {
      HWND w = MakeWindow(cls);
      ready.set_value(w);
      MSG msg;
      BOOL r;
      while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      loopResult = r;
      seen = t_seen;
      DestroyWindow(w);
    });
    hwnd = created.get();
  }
  ~WindowThread() {
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
  HWND hwnd = nullptr;
  BOOL loopResult = -2;
  std::vector<UINT> seen;
};

TEST(WindowThreads, QuitPostedFromAnotherThreadEndsTheLoop) {
  ScopedClass c(u"KpLoop");
  WindowThread t(c.name);
  ASSERT_NE(t.hwnd, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(t.hwnd, nullptr), 0u);
  EXPECT_FALSE(DestroyWindow(t.hwnd));  // not ours to destroy
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // A cross-thread send is handled on the window's thread, and waited for.
  EXPECT_EQ(SendMessageW(t.hwnd, kAsk, 5, 0), 10);
  ASSERT_TRUE(PostMessageW(t.hwnd, WM_APP, 0, 0));
  ASSERT_TRUE(PostMessageW(t.hwnd, WM_QUIT, 0, 0));
  t.thread.join();
  EXPECT_EQ(t.loopResult, 0);
  EXPECT_EQ(t.seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, kAsk, WM_APP}));
}

TEST(WindowThreads, EndingThreadDropsItsQueueAndWindows) {
  ScopedClass c(u"KpEnding");
  std::promise<HWND> made;
  std::promise<void> posted;
  std::thread t([&] {
    HWND w = MakeWindow(c.name);
    DEV_BROADCAST_DEVICEINTERFACE_W filter = FilterFor(GUID_DEVINTERFACE_WPD);
    HDEVNOTIFY n = RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    made.set_value(w);
    posted.get_future().wait();
    UnregisterDeviceNotification(n);
  });
  HWND w = made.get_future().get();
  ASSERT_TRUE(PostMessageW(w, WM_APP, 0, 0));
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"owned payload");
  posted.set_value();
  t.join();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageW(w, WM_APP, 0, 0));
  EXPECT_TRUE(UnregisterClassW(c.name, kp_this_module()));
}

// Records every WM_DEVICECHANGE with the record it carried.
struct Notice {
  WPARAM event;
  DWORD size, type;
  GUID cls;
  std::u16string name;
};
thread_local std::vector<Notice> t_notices;

LRESULT CALLBACK DeviceProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE) {
    const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    t_notices.push_back({wParam, hdr->dbch_size, hdr->dbch_devicetype, d->dbcc_classguid, d->dbcc_name});
  }
  if (msg == kAsk) return static_cast<LRESULT>(t_notices.size());
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

constexpr GUID kOtherClass = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(DeviceNotify, FilterChecks) {
  ScopedClass c(u"KpDevFilter", DeviceProc);
  HWND w = MakeWindow(c.name);
  DEV_BROADCAST_DEVICEINTERFACE_W f = FilterFor(GUID_DEVINTERFACE_WPD);
  struct Case {
    DWORD size, type, flags;
    DWORD error;
  } const cases[] = {
      {sizeof f, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_NOT_SUPPORTED},
      {sizeof f, DBT_DEVTYP_HANDLE, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_NOT_SUPPORTED},
      {12, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {sizeof f, DBT_DEVTYP_DEVICEINTERFACE, 0x100, ERROR_INVALID_PARAMETER},
  };
  for (const auto& k : cases) {
    f.dbcc_size = k.size;
    f.dbcc_devicetype = k.type;
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationW(w, &f, k.flags), nullptr);
    EXPECT_EQ(GetLastError(), k.error);
  }
  f = FilterFor(GUID_DEVINTERFACE_WPD);
  EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HWND>(0x77), &f, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HDEVNOTIFY n = RegisterDeviceNotificationW(w, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(UnregisterDeviceNotification(n));
  EXPECT_FALSE(UnregisterDeviceNotification(n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A notice still queued when its window is destroyed is freed with it.
  n = RegisterDeviceNotificationW(w, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"queued");
  DestroyWindow(w);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"to nobody");
  EXPECT_TRUE(UnregisterDeviceNotification(n));
}

TEST(DeviceNotifyThreads, BroadcastFromAnotherThreadReachesMatchingWindows) {
  ScopedClass c(u"KpDevices", DeviceProc);
  std::promise<HWND> ready;
  std::vector<Notice> wpdNotices, allNotices;
  std::thread watcher([&] {
    HWND wpd = MakeWindow(c.name);
    HWND all = MakeWindow(c.name);
    DEV_BROADCAST_DEVICEINTERFACE_W f = FilterFor(GUID_DEVINTERFACE_WPD);
    HDEVNOTIFY n1 = RegisterDeviceNotificationW(wpd, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
    f.dbcc_classguid = kOtherClass;  // ignored with ALL_INTERFACE_CLASSES
    HDEVNOTIFY n2 = RegisterDeviceNotificationW(
        all, &f, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ready.set_value(n1 && n2 ? wpd : nullptr);
    MSG msg;
    std::vector<Notice> perWindow[2];
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      t_notices.clear();
      DispatchMessageW(&msg);
      if (!t_notices.empty()) perWindow[msg.hwnd == wpd ? 0 : 1].push_back(t_notices.front());
    }
    // Undispatched on purpose: freed by the next retrieval or the thread's end.
    kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"late");
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    UnregisterDeviceNotification(n1);
    UnregisterDeviceNotification(n2);
    DestroyWindow(wpd);
    DestroyWindow(all);
    wpdNotices = perWindow[0];
    allNotices = perWindow[1];
  });
  HWND wpd = ready.get_future().get();
  ASSERT_NE(wpd, nullptr);
  const std::u16string name = uR"(\\?\usb#vid_0e8d&pid_2008#phone1#{6ac27878-a6fa-4155-ba85-f98f491d4f33})";
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, name);
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, kOtherClass, u"");
  ASSERT_TRUE(PostMessageW(wpd, WM_QUIT, 0, 0));
  watcher.join();

  ASSERT_EQ(wpdNotices.size(), 1u);
  const Notice& n = wpdNotices[0];
  EXPECT_EQ(n.event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(n.type, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_TRUE(n.cls == GUID_DEVINTERFACE_WPD);
  EXPECT_EQ(n.name, name);
  EXPECT_EQ(n.size, 28 + (name.size() + 1) * 2);
  ASSERT_EQ(allNotices.size(), 2u);
  EXPECT_EQ(allNotices[1].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(allNotices[1].cls == kOtherClass);
  EXPECT_EQ(allNotices[1].name, u"");
  EXPECT_EQ(allNotices[1].size, 32u);
}

}  // namespace
