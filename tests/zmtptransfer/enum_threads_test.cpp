// The enumerator's watcher thread: device events when phones come and go (also when another
// process plugs them), its stop protocol, and the module unloading once all is released.
#include <filesystem>
#include <thread>

#include <platform/wpd/wpdtesting.h>

#include "../toolrun.h"
#include "enumfixture.h"
#include "zmtptransfer/zmtptransferenum.h"

namespace ztest {
namespace {

class EnumWatcherThreads : public EnumTest {
 protected:
  void SetUp() override {
    EnumTest::SetUp();
    MakePhone("p1");
    p1_ = PnpIdOf("p1");
  }
  std::u16string p1_;
};

TEST_F(EnumWatcherThreads, PluggingAndUnpluggingSendDeviceEvents) {
  MakePhone("p9");  // listed after the others, it holds refreshes when asked
  CComPtr<IZTransferEnum> enumerator = CreateEnum();
  ASSERT_TRUE(enumerator);
  DWORD cookie = 0;
  auto sink = Listen(enumerator, cookie);
  ASSERT_TRUE(WaitForWatcher("p1"));

  MakePhone("p2");
  const std::u16string p2 = PnpIdOf("p2");
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(sink->Events()[0], (SDeviceEvent{1, p2, kEnumClsidText}));

  ASSERT_EQ(kp::wpdsim::SetPlugged("p2", false), S_OK);
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(2));
  EXPECT_EQ(sink->Events()[1], (SDeviceEvent{2, p2, kEnumClsidText}));

  // One phone comes and one goes while the watcher is held inside a refresh: the next
  // refresh finds both, and tells of the arrival first.
  auto faults = kp::wpdsim::Faults::For("p9");
  faults->ArmLatch("Open");
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"probe");
  ASSERT_TRUE(faults->WaitLatched(10000));
  ASSERT_EQ(kp::wpdsim::SetPlugged("p1", false), S_OK);
  ASSERT_EQ(kp::wpdsim::SetPlugged("p2", true), S_OK);
  kp::wpd::PollDevicesNow();
  faults->ReleaseLatch();
  ASSERT_TRUE(sink->WaitFor(4));
  std::vector<SDeviceEvent> events = sink->Events();
  EXPECT_EQ(events[2], (SDeviceEvent{1, p2, kEnumClsidText}));
  EXPECT_EQ(events[3], (SDeviceEvent{2, p1_, kEnumClsidText}));

  // A request refreshes the list too, and tells of what it finds.
  ASSERT_EQ(kp::wpdsim::SetPlugged("p1", true), S_OK);
  CComPtr<IZEnum> list;
  IZItemPtr config = Config();
  ASSERT_EQ(enumerator->GetTransfers(config, &list), S_OK);
  ASSERT_TRUE(sink->WaitFor(5));
  EXPECT_EQ(sink->Events()[4], (SDeviceEvent{1, p1_, kEnumClsidText}));
  EXPECT_EQ(Transfers(list).size(), 3u);
  // Each change is told once: the watcher's own notice of it finds nothing new.
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(WaitForWatcher("p1"));
  StopListening(enumerator, cookie);
  EXPECT_EQ(sink->Events().size(), 5u);
}

TEST_F(EnumWatcherThreads, RefreshesDoNotOverlap) {
  MakePhone("p2");
  MakePhone("p9");  // listed last, it holds refreshes when asked
  const std::u16string p2 = PnpIdOf("p2");
  const std::u16string p9 = PnpIdOf("p9");
  CComPtr<IZTransferEnum> enumerator = CreateEnum();
  ASSERT_TRUE(enumerator);
  DWORD cookie = 0;
  auto sink = Listen(enumerator, cookie);
  ASSERT_TRUE(WaitForWatcher("p9"));
  // The watcher's refresh has read p2 as present and is held; meanwhile p2 goes, and a host
  // request refreshes too.  The request's refresh comes after the held one, never across it.
  auto faults = kp::wpdsim::Faults::For("p9");
  faults->ArmLatch("Open");
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"probe");
  ASSERT_TRUE(faults->WaitLatched(10000));
  ASSERT_EQ(kp::wpdsim::SetPlugged("p2", false), S_OK);
  IZItemPtr config = Config();
  CComPtr<IZEnum> list;
  std::thread request([&] { EXPECT_EQ(enumerator->GetTransfers(config, &list), S_OK); });
  faults->ReleaseLatch();
  request.join();
  ASSERT_TRUE(WaitForWatcher("p9"));
  std::vector<std::u16string> handed;
  for (const SInitCall& call : InitLog::Take()) handed.push_back(call.pnpId);
  EXPECT_EQ(handed, (std::vector<std::u16string>{p1_, p9}));
  ASSERT_TRUE(sink->WaitFor(1));
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(WaitForWatcher("p9"));
  StopListening(enumerator, cookie);
  EXPECT_EQ(sink->Events(), (std::vector<SDeviceEvent>{{2, p2, kEnumClsidText}}));
}

TEST_F(EnumWatcherThreads, AnotherProcessPlugsAndUnplugs) {
  if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
  CComPtr<IZTransferEnum> enumerator = CreateEnum();
  ASSERT_TRUE(enumerator);
  DWORD cookie = 0;
  auto sink = Listen(enumerator, cookie);
  ASSERT_TRUE(WaitForWatcher("p1"));
  std::string out;
  ASSERT_EQ(RunKplatform("phone unplug p1", out), 0);
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(1));
  ASSERT_EQ(RunKplatform("phone plug p1", out), 0);
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(2));
  EXPECT_EQ(sink->Events(), (std::vector<SDeviceEvent>{{2, p1_, kEnumClsidText}, {1, p1_, kEnumClsidText}}));
  StopListening(enumerator, cookie);
}

TEST_F(EnumWatcherThreads, TheWindowRefreshesOnlyOnDeviceInterfaceArrivalAndRemoval) {
  // This program's own copy of the class, behind a window of the test's with its procedure.
  auto enumerator = MakeComObject<CZMTPTransferEnum>();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = CZMTPTransferEnum::HiddenWindowProc;
  wc.hInstance = kp_this_module();
  wc.lpszClassName = u"ZTestNoticeWindow";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, kp_this_module(),
                              static_cast<CZMTPTransferEnum*>(enumerator.p));
  ASSERT_NE(hwnd, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_W iface{};
  iface.dbcc_size = sizeof iface;
  iface.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  iface.dbcc_classguid = GUID_DEVINTERFACE_WPD;
  DEV_BROADCAST_HDR handle{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_HANDLE, 0};
  DEV_BROADCAST_HDR truncated{2, DBT_DEVTYP_DEVICEINTERFACE, 0};
  struct Case {
    const char* what;
    WPARAM event;
    const void* data;
    bool refreshes;
  };
  const Case cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, &iface, true},
      {"removal", DBT_DEVICEREMOVECOMPLETE, &iface, true},
      {"query for removal", DBT_DEVICEQUERYREMOVE, &iface, false},
      {"another device type", DBT_DEVICEARRIVAL, &handle, false},
      {"no broadcast record", DBT_DEVICEARRIVAL, nullptr, false},
      {"a record shorter than its header", DBT_DEVICEREMOVECOMPLETE, &truncated, false},
  };
  auto faults = kp::wpdsim::Faults::For("p1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t opens = faults->CallCount("Open");
    SendMessageW(hwnd, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(c.data));
    EXPECT_EQ(faults->CallCount("Open") - opens, c.refreshes ? 1u : 0u);
  }
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, kp_this_module()));
}

TEST_F(EnumWatcherThreads, ReleasedAtOnceWhileTheWatcherStarts) {
  for (int i = 0; i < 20; ++i) {
    CComPtr<IZTransferEnum> enumerator = CreateEnum();
    ASSERT_TRUE(enumerator);
  }
  // A second enumerator finds the window class registered and works the same; the first
  // goes with its listener still connected.
  CComPtr<IZTransferEnum> first = CreateEnum();
  DWORD firstCookie = 0;
  auto firstSink = Listen(first, firstCookie);
  ASSERT_TRUE(WaitForWatcher("p1"));
  CComPtr<IZTransferEnum> second = CreateEnum();
  DWORD cookie = 0;
  auto sink = Listen(second, cookie);
  first.Release();
  ASSERT_TRUE(WaitForWatcher("p1"));
  MakePhone("p2");
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(sink->Events()[0], (SDeviceEvent{1, PnpIdOf("p2"), kEnumClsidText}));
  EXPECT_TRUE(firstSink->Events().empty());
  StopListening(second, cookie);
}

TEST_F(EnumWatcherThreads, ReleasedDuringARefresh) {
  CComPtr<IZTransferEnum> enumerator = CreateEnum();
  ASSERT_TRUE(enumerator);
  ASSERT_TRUE(WaitForWatcher("p1"));
  // The watcher's next refresh stops inside the phone's open.
  auto faults = kp::wpdsim::Faults::For("p1");
  faults->ArmLatch("Open");
  kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"probe");
  ASSERT_TRUE(faults->WaitLatched(10000));
  std::thread releaser([&] { enumerator.Release(); });
  faults->ReleaseLatch();
  releaser.join();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

TEST_F(EnumWatcherThreads, ModuleUnloadsOnceEverythingIsReleased) {
  HMODULE module = nullptr;
  {
    CComPtr<IZTransferEnum> enumerator = CreateEnum();
    ASSERT_TRUE(enumerator);
    module = GetModuleHandleW(modulePath_.c_str());
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    CComPtr<IZEnum> list;
    IZItemPtr config = Config();
    ASSERT_EQ(enumerator->GetTransfers(config, &list), S_OK);
    EXPECT_EQ(Transfers(list).size(), 1u);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded());
    enumerator.Release();
    EXPECT_EQ(canUnload(), S_OK);  // the transfer objects the host keeps are not the module's here
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(kp::com::LoadedServerCount(), 0u);
  EXPECT_FALSE(ModuleLoaded());
  // Loaded again, it serves again.
  CComPtr<IZTransferEnum> again = CreateEnum();
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace ztest
