// One wrapper used at once from host threads, a worker thread and WPD's event thread.
#include "devicefixture.h"
#include "scripteddevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

namespace ztest {
namespace {

class WPDBaseThreads : public PhoneTest {};

TEST_F(WPDBaseThreads, ReadsRaceTheCacheBeingDropped) {
  const std::u16string folder = Folder(storage_, u"Music");
  constexpr int kReaders = 4;
  constexpr int kRounds = 200;
  std::latch start(kReaders + 1);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (wpd_.GetName() != u"Test Phone") ++wrong;
        if (wpd_.GetFolderId(storage_.c_str(), u"music").Str() != folder) ++wrong;
        if (!wpd_.GetDeviceContentPtr() || !wpd_.GetDevicePropertiesPtr()) ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      wpd_.ResetCache();
      wpd_.RemoveObjectFromCaches(u"DEVICE");
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(WPDBaseThreads, TheEventThreadUnregistersWhileTheHostRegisters) {
  CComPtr<EventSink> sink;
  sink.Attach(new EventSink([this] { wpd_.UnregisterForEventNotifications(); }));
  constexpr int kEvents = 20;
  for (int i = 1; i <= kEvents; ++i) {
    ASSERT_TRUE(wpd_.RegisterForEventNotifications(sink));
    std::thread host([&] {
      for (int k = 0; k < 20; ++k) {
        wpd_.RegisterForEventNotifications(sink);
        wpd_.GetSerialNumber();
        wpd_.ResetCache();
      }
    });
    Folder(storage_, u"E" + kp::Utf8ToUtf16Lossy(std::to_string(i)));  // an object-added event
    host.join();
    ASSERT_TRUE(sink->WaitFor(i));
    wpd_.UnregisterForEventNotifications();
  }
  EXPECT_TRUE(wpd_.m_strEventCookie.IsEmpty());
  // Events are delivered in order: once a last one has come, no delivery is left in flight.
  CComPtr<EventSink> fence;
  fence.Attach(new EventSink);
  LPWSTR cookie = nullptr;
  ASSERT_EQ(device_->Advise(0, fence, nullptr, &cookie), S_OK);
  Folder(storage_, u"Fence");
  EXPECT_TRUE(fence->WaitFor(1));
  device_->Unadvise(Take(cookie).c_str());
}

}  // namespace
}  // namespace ztest
