// Device events on the simulator's own thread, and persistence across processes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <platform/wpd/wpdtesting.h>

#include "eventsink.h"

namespace kp::wpdsim::test {
namespace {

using WpdEventsThreads = WpdTest;

TEST_F(WpdEventsThreads, ObjectEventsOnTheSimulatorThread) {
  SinkRef sink;
  std::u16string cookie = Advise(device_, sink);
  ASSERT_FALSE(cookie.empty());
  std::u16string f = Folder(storage_, u"Evented");
  auto v = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
  v->SetStringValue(WPD_OBJECT_NAME, u"Renamed");
  ASSERT_EQ(props_->SetValues(f.c_str(), v, nullptr), S_OK);
  ASSERT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, Ids({f}), nullptr), S_OK);
  ASSERT_TRUE(sink->WaitFor(3));
  EXPECT_EQ(sink->Events(), (std::vector<GUID>{WPD_EVENT_OBJECT_ADDED, WPD_EVENT_OBJECT_UPDATED,
                                              WPD_EVENT_OBJECT_REMOVED}));
  std::lock_guard lock(sink->mu_);
  EXPECT_EQ(sink->objects_[0], f);
  EXPECT_NE(sink->threads_[0], std::this_thread::get_id());
  EXPECT_EQ(device_->Unadvise(cookie.c_str()), S_OK);
  EXPECT_EQ(device_->Unadvise(cookie.c_str()), E_INVALIDARG);
}

TEST_F(WpdEventsThreads, UnadviseInsideTheCallback) {
  SinkRef once, all;
  std::u16string cookie;
  once->action_ = [&] { EXPECT_EQ(device_->Unadvise(cookie.c_str()), S_OK); };
  cookie = Advise(device_, once);
  std::u16string second = Advise(device_, all);
  Folder(storage_, u"One");
  Folder(storage_, u"Two");
  EXPECT_TRUE(all->WaitFor(2));  // the second event passed both sinks by now
  EXPECT_EQ(once->Events().size(), 1u);
  device_->Unadvise(second.c_str());
}

TEST_F(WpdEventsThreads, RemovalReachesTheCallbackAndEveryLaterCallFails) {
  SinkRef sink;
  std::u16string cookie;
  // As a client does: let go of the callback from inside it.
  sink->action_ = [&] { device_->Unadvise(cookie.c_str()); };
  cookie = Advise(device_, sink);
  F().DisconnectNow(true);
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(sink->Events()[0], WPD_EVENT_DEVICE_REMOVED);
  IPortableDeviceValuesPtr v;
  EXPECT_EQ(props_->GetValues(storage_.c_str(), nullptr, &v), kDisconnectedResult);
  F().Reconnect();
  EXPECT_EQ(props_->GetValues(storage_.c_str(), nullptr, &v), kDisconnectedResult);  // stays gone
}

TEST_F(WpdEventsThreads, ResetRaisedByTheTestHook) {
  SinkRef sink;
  std::u16string cookie = Advise(device_, sink);
  EXPECT_FALSE(kp::wpd::RaiseDeviceEvent("nothere", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(sink->Events()[0], WPD_EVENT_DEVICE_RESET);
  device_->Unadvise(cookie.c_str());
}

TEST_F(WpdEventsThreads, CloseWhileACallbackCallsTheDevice) {
  SinkRef sink;
  std::u16string cookie;
  std::promise<void> inside;
  sink->action_ = [&] {
    inside.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let Close begin
    device_->Unadvise(cookie.c_str());  // a closed device answers; it does not wait
  };
  cookie = Advise(device_, sink);
  Folder(storage_, u"Racing");
  inside.get_future().wait();
  EXPECT_EQ(device_->Close(), S_OK);  // joins the event thread
  EXPECT_EQ(sink->Events().size(), 1u);
}

TEST_F(WpdEventsThreads, ReleasingTheDeviceInsideTheCallback) {
  SinkRef sink;
  std::atomic<bool> released{false};
  IPortableDevicePtr own = Open("p1");
  ASSERT_TRUE(own);
  IPortableDevice* raw = own.Detach();
  sink->action_ = [&] {
    if (!released.exchange(true)) raw->Release();  // the last reference goes on the event thread
  };
  Advise(raw, sink);
  Folder(storage_, u"Bye");
  ASSERT_TRUE(sink->WaitFor(1));
}

using WpdPersistence = WpdTest;

TEST_F(WpdPersistence, AnotherProcessSeesWhatThisOneWrote) {
  std::u16string f = Folder(storage_, u"Kept");
  props_ = nullptr;
  content_ = nullptr;
  device_ = nullptr;  // closed: no thread of ours runs across the fork
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    IPortableDevicePtr d = Open("p1");
    IPortableDeviceContentPtr c;
    if (!d || d->Content(&c) != S_OK) _exit(1);
    LPWSTR id = nullptr;
    HRESULT hr = c->CreateObjectWithPropertiesOnly(NewProps(f, u"FromChild", WPD_CONTENT_TYPE_FOLDER), &id);
    CoTaskMemFree(id);
    _exit(hr == S_OK ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  device_ = Open("p1");
  ASSERT_TRUE(device_);
  ASSERT_EQ(device_->Content(&content_), S_OK);
  IEnumPortableDeviceObjectIDsPtr e;
  ASSERT_EQ(content_->EnumObjects(0, f.c_str(), nullptr, &e), S_OK);
  LPWSTR ids[2] = {};
  ULONG n = 0;
  EXPECT_EQ(e->Next(2, ids, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  IPortableDevicePropertiesPtr p;
  ASSERT_EQ(content_->Properties(&p), S_OK);
  props_ = p;
  EXPECT_EQ(Str(Take(ids[0]), WPD_OBJECT_NAME), u"FromChild");
}

}  // namespace
}  // namespace kp::wpdsim::test
