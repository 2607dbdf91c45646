// Phones coming and going reach windows as WM_DEVICECHANGE, and opened devices as removal.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <platform/win32/module.h>
#include <platform/win32/winuser.h>
#include <platform/wpd/wpdtesting.h>

#include "../toolrun.h"
#include "eventsink.h"

namespace kp::wpdsim::test {
namespace {

struct Notice {
  WPARAM event;
  GUID cls;
  std::u16string name;
};
thread_local std::vector<Notice> t_notices;

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE) {
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    t_notices.push_back({wParam, d->dbcc_classguid, d->dbcc_name});
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class WpdHotPlugThreads : public WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = kp_this_module();
    wc.lpszClassName = u"KpWpdHotPlug";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, kp_this_module(), nullptr);
    ASSERT_NE(hwnd_, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W f{};
    f.dbcc_size = sizeof f;
    f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    f.dbcc_classguid = GUID_DEVINTERFACE_WPD;
    notify_ = RegisterDeviceNotificationW(hwnd_, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notify_, nullptr);
    manager_ = Create<IPortableDeviceManagerPtr>(CLSID_PortableDeviceManager);
    t_notices.clear();
  }
  void TearDown() override {
    manager_ = nullptr;
    UnregisterDeviceNotification(notify_);
    DestroyWindow(hwnd_);
    UnregisterClassW(u"KpWpdHotPlug", kp_this_module());
    WpdTest::TearDown();
  }
  // What the watcher announced by now (one pass of it is made first).
  std::vector<Notice> Pump() {
    kp::wpd::PollDevicesNow();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return std::exchange(t_notices, {});
  }
  HWND hwnd_ = nullptr;
  HDEVNOTIFY notify_ = nullptr;
  IPortableDeviceManagerPtr manager_;
};

TEST_F(WpdHotPlugThreads, ArrivalAndRemovalReachTheWindow) {
  EXPECT_TRUE(Pump().empty());  // the phones already there are no news
  PhoneSpec desc;
  desc.name = "p2";
  ASSERT_EQ(CreatePhone(desc), S_OK);
  auto n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(n[0].cls, GUID_DEVINTERFACE_WPD);
  EXPECT_EQ(n[0].name, PnpId("p2"));

  // Another process unplugs it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(SetPlugged("p2", false) == S_OK ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(n[0].name, PnpId("p2"));

  // A phone folder that simply disappears is a removal too.
  ASSERT_EQ(SetPlugged("p2", true), S_OK);
  ASSERT_EQ(Pump().size(), 1u);
  std::filesystem::remove_all(PhoneDir("p2"));
  n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].event, DBT_DEVICEREMOVECOMPLETE);
}

TEST_F(WpdHotPlugThreads, UnpluggingAnOpenedPhoneFailsItsDevice) {
  ASSERT_EQ(SetPlugged("p1", false), S_OK);
  auto n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].name, PnpId("p1"));
  IPortableDeviceValuesPtr v;
  EXPECT_EQ(props_->GetValues(storage_.c_str(), nullptr, &v), kDisconnectedResult);
  ASSERT_EQ(SetPlugged("p1", true), S_OK);
  EXPECT_EQ(props_->GetValues(storage_.c_str(), nullptr, &v), kDisconnectedResult);  // this session is over
  IPortableDevicePtr again = Open("p1");  // a new connection works
  ASSERT_TRUE(again);
  IPortableDeviceContentPtr c;
  EXPECT_EQ(again->Content(&c), S_OK);
}

TEST_F(WpdHotPlugThreads, TheToolInAnotherProcessUnplugsAndPlugs) {
  if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
  SinkRef sink;
  std::u16string cookie = Advise(device_, sink);
  EXPECT_TRUE(Pump().empty());
  std::string out;
  ASSERT_EQ(RunKplatform("phone unplug p1", out), 0);
  auto n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(n[0].cls, GUID_DEVINTERFACE_WPD);
  EXPECT_EQ(n[0].name, PnpId("p1"));
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(sink->Events()[0], WPD_EVENT_DEVICE_REMOVED);

  ASSERT_EQ(RunKplatform("phone plug p1", out), 0);
  n = Pump();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(n[0].name, PnpId("p1"));
  EXPECT_EQ(sink->Events().size(), 1u);  // the removal came once; plugging in is no device event
  device_->Unadvise(cookie.c_str());
}

}  // namespace
}  // namespace kp::wpdsim::test
