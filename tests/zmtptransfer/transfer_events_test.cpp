// The transfer object's events as listeners get them, and the phone's device events reaching
// them through the inner callback object.
#include <platform/wpd/wpdtesting.h>

#include "transferfixture.h"

#include <platform/wpd/wpdclasses.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <limits>

namespace ztest {
namespace {

class TransferEventsThreads : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    InitTestTransfer();
    sink_ = MakeObject<CEventSink>();
    cookie_ = Connect(transfer_->Unknown(), sink_);
  }
  void TearDown() override {
    if (transfer_) Disconnect(transfer_->Unknown(), cookie_);
    sink_.Release();
    TransferTest::TearDown();
  }
  static std::u16string Source(const std::u16string& pnp = PnpId("p1")) { return u"PnPID@event=BSTR:" + pnp; }

  CComPtr<CEventSink> sink_;
  DWORD cookie_ = 0;
};

const std::u16string kSerial = u"SerialNumber@event=BSTR:SN42";

TEST_F(TransferEventsThreads, EveryEventWithItsExactProperties) {
  CComPtr<IZItem> item = NewItem();
  const std::u16string pnp = Source();
  struct Case {
    const char* what;
    bool asynchronous;
    ULONGLONG total, done, doneItems, totalItems;
    std::function<void(CTestTransfer&)> raise;
    std::vector<std::u16string> expected;  // empty: no event at all
  } cases[] = {
      {"sent item that failed, with its document", false, 0, 0, 0, 0,
       [&](CTestTransfer& t) { t.DispatchStatusEvent(1, 5, 2, item, u"<error/>"); },
       {u"Method@event=I4:1", u"EventType@event=I4:5", u"ItemStatus@event=I4:2", u"ErrorXML@event=BSTR:<error/>",
        kSerial, pnp, u"Item@event=UNKNOWN:item", u"AsynchronousOperation@mtp=BOOL:false"}},
      {"enumerated item without a document, asynchronous", true, 0, 0, 0, 0,
       [&](CTestTransfer& t) { t.DispatchStatusEvent(2, 6, 1, item, u""); },
       {u"Method@event=I4:2", u"EventType@event=I4:6", u"ItemStatus@event=I4:1", kSerial, pnp,
        u"Item@event=UNKNOWN:item", u"AsynchronousOperation@mtp=BOOL:true"}},
      {"end of an operation: status and document left out", false, 0, 0, 0, 0,
       [&](CTestTransfer& t) { t.DispatchStatusEvent(3, 1, 2, nullptr, u"<error/>"); },
       {u"Method@event=I4:3", u"EventType@event=I4:1", kSerial, pnp, u"Item@event=UNKNOWN:null",
        u"AsynchronousOperation@mtp=BOOL:false"}},
      {"deleted item without a status", false, 0, 0, 0, 0,
       [&](CTestTransfer& t) { t.DispatchStatusEvent(4, 7, 0, item, u""); },
       {u"Method@event=I4:4", u"EventType@event=I4:7", kSerial, pnp, u"Item@event=UNKNOWN:item",
        u"AsynchronousOperation@mtp=BOOL:false"}},
      {"error with an empty document", true, 0, 0, 0, 0, [&](CTestTransfer& t) { t.DispatchErrorEvent(4, u""); },
       {u"Method@event=I4:4", u"EventType@event=I4:3", kSerial, pnp, u"ErrorXML@event=BSTR:",
        u"AsynchronousOperation@mtp=BOOL:true"}},
      {"device removed", false, 0, 0, 0, 0, [&](CTestTransfer& t) { t.DispatchDeviceEvent(2); },
       {u"DeviceEvent@event=I4:2", kSerial, pnp}},
      {"progress without bytes to move", false, 0, 5, 1, 2,
       [&](CTestTransfer& t) { t.DispatchProgressEvent(1, 1, 2, item); }, {}},
      {"progress past its total, without an item", false, 100, 150, 7, 5,
       [&](CTestTransfer& t) { t.DispatchProgressEvent(1, 0, 0, nullptr); },
       {u"Method@event=I4:1", u"EventType@event=I4:2", kSerial, pnp, u"Done@event=I8:100", u"Total@event=I8:100",
        u"DoneItemCount@event=I8:7", u"TotalItemCount@event=I8:5", u"AsynchronousOperation@mtp=BOOL:false"}},
      {"progress of an item past its size", true, 10, 3, 1, 1,
       [&](CTestTransfer& t) { t.DispatchProgressEvent(3, 7000, 5000, item); },
       {u"Method@event=I4:3", u"EventType@event=I4:2", kSerial, pnp, u"Done@event=I8:3", u"Total@event=I8:10",
        u"DoneItemCount@event=I8:1", u"TotalItemCount@event=I8:1", u"DoneItem@event=I8:5000",
        u"TotalItem@event=I8:5000", u"Item@event=UNKNOWN:item", u"AsynchronousOperation@mtp=BOOL:true"}},
      {"64-bit counts compared unsigned, carried unchanged", false, std::numeric_limits<ULONGLONG>::max(),
       1ull << 63, 0, 0, [&](CTestTransfer& t) { t.DispatchProgressEvent(1, 0, 0, nullptr); },
       {u"Method@event=I4:1", u"EventType@event=I4:2", kSerial, pnp, u"Done@event=I8:-9223372036854775808",
        u"Total@event=I8:-1", u"DoneItemCount@event=I8:0", u"TotalItemCount@event=I8:0",
        u"AsynchronousOperation@mtp=BOOL:false"}},
  };
  // Read as handed to the host's dispatcher, which queues a copy of each event item.
  kp::zhost::testing::StartRecordingDispatcherCalls();
  auto handedOver = [] {
    std::vector<CComPtr<IZItem>> events;
    for (const auto& call : kp::zhost::testing::RecordedDispatcherCalls())
      if (call.method == kp::zhost::testing::DispatcherMethod::DispatchEvent) {
        CComPtr<IZItem> event;
        if (call.argument.vt == VT_UNKNOWN || call.argument.vt == VT_DISPATCH) call.argument.punkVal->QueryInterface(&event);
        events.push_back(event);
      }
    return events;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transfer_->m_bAsynchronous = c.asynchronous;
    transfer_->Total = c.total;
    transfer_->Done = c.done;
    transfer_->DoneItemCount = c.doneItems;
    transfer_->TotalItemCount = c.totalItems;
    const size_t before = handedOver().size();
    c.raise(*transfer_);
    std::vector<CComPtr<IZItem>> events = handedOver();
    if (c.expected.empty()) {
      EXPECT_EQ(events.size(), before);
      continue;
    }
    ASSERT_EQ(events.size(), before + 1);
    ASSERT_TRUE(events.back());
    EXPECT_EQ(EventText(events.back(), item), c.expected);
  }
  Flush(transfer_->Unknown());
  EXPECT_EQ(sink_->Events().size(), handedOver().size());  // and every one reached the listener
}

TEST_F(TransferEventsThreads, ListenersConnectDisconnectAndReconnect) {
  CComPtr<CEventSink> other = MakeObject<CEventSink>();
  DWORD otherCookie = Connect(transfer_->Unknown(), other);
  auto raise = [&] {
    transfer_->DispatchDeviceEvent(3);
    Flush(transfer_->Unknown());
  };
  raise();
  EXPECT_EQ(sink_->Events().size(), 1u);
  EXPECT_EQ(other->Events().size(), 1u);

  EXPECT_EQ(Disconnect(transfer_->Unknown(), otherCookie), S_OK);
  EXPECT_NE(Disconnect(transfer_->Unknown(), otherCookie), S_OK);
  raise();
  EXPECT_EQ(sink_->Events().size(), 2u);
  EXPECT_EQ(other->Events().size(), 1u);

  otherCookie = Connect(transfer_->Unknown(), other);
  raise();
  EXPECT_EQ(sink_->Events().size(), 3u);
  EXPECT_EQ(other->Events().size(), 2u);
  EXPECT_EQ(Disconnect(transfer_->Unknown(), otherCookie), S_OK);
}

TEST_F(TransferEventsThreads, APhoneResetReachesTheListenerOnce) {
  DeviceBarrier barrier(device_);
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(EventText(sink_->Events()[0]), (std::vector<std::u16string>{u"DeviceEvent@event=I4:3", kSerial, Source()}));
  EXPECT_FALSE(transfer_->IsAborted());  // nothing ran

  // Unregistered by the reset: a second one reaches the phone's other sinks only.
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(barrier.WaitFor(2));
  Flush(transfer_->Unknown());
  EXPECT_EQ(sink_->Events().size(), 1u);

  // Initialised with the phone again, it is registered again.
  CComQIPtr<IZMTPTransferInit> init(transfer_->Unknown());
  ASSERT_EQ(init->SetPortableDevice(device_), S_OK);
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink_->WaitFor(2));
}

TEST_F(TransferEventsThreads, APhonePulledOutReachesTheListenerAsRemoval) {
  F().DisconnectNow(true);
  kp::wpd::PollDevicesNow();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(EventText(sink_->Events()[0]), (std::vector<std::u16string>{u"DeviceEvent@event=I4:2", kSerial, Source()}));
}

TEST_F(TransferEventsThreads, OtherPhoneEventsAndBrokenParametersAreIgnored) {
  DeviceBarrier barrier(device_);
  Folder(storage_, u"Added");  // WPD_EVENT_OBJECT_ADDED
  ASSERT_TRUE(barrier.WaitFor(1));
  CComQIPtr<IPortableDeviceEventCallback> callback(transfer_->m_spInnerCallback);
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->OnEvent(nullptr), S_OK);
  EXPECT_EQ(callback->OnEvent(NewValues()), S_OK);  // no event id
  Flush(transfer_->Unknown());
  EXPECT_TRUE(sink_->Events().empty());
  // Still registered.
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink_->WaitFor(1));
}

TEST_F(TransferEventsThreads, TheInnerCallbackDoesNotKeepTheTransferAlive) {
  // The phone keeps the callback: its unregistration fails.
  F().Force({"Unadvise", u"", {}, E_FAIL, false});
  const int live = CTestTransfer::live_;
  {
    CComPtr<CTestTransfer> transfer = MakeObject<CTestTransfer>();
    ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
    EXPECT_EQ(CTestTransfer::live_, live + 1);
  }
  EXPECT_EQ(CTestTransfer::live_, live);
  DeviceBarrier barrier(device_);
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(barrier.WaitFor(1));  // went through the orphaned callback, which did nothing
}

TEST_F(TransferEventsThreads, ReleasingWhileThePhoneDeliversEventsIsSafe) {
  // The callback stays registered past the object's end, and events keep coming while the
  // last reference goes: none may reach an object being torn down (ThreadSanitizer sees it).
  F().Force({"Unadvise", u"", {}, E_FAIL, false});
  for (int round = 0; round < 20; ++round) {
    CComPtr<CTestTransfer> transfer = MakeObject<CTestTransfer>();
    ASSERT_EQ(transfer->Init(device_, config_, nullptr), S_OK);
    std::atomic<bool> stop{false};
    std::thread events([&] {
      while (!stop) kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_OBJECT_ADDED);
    });
    transfer.Release();
    stop = true;
    events.join();
  }
}

TEST_F(TransferEventsThreads, AttachingAnotherPhoneMovesTheRegistration) {
  ASSERT_EQ(kp::wpdsim::CreatePhone(Spec("p2")), S_OK);
  CComPtr<IPortableDevice> second = Open("p2");
  ASSERT_TRUE(second);
  CComQIPtr<IZMTPTransferInit> init(transfer_->Unknown());
  ASSERT_EQ(init->SetPortableDevice(second), S_OK);

  DeviceBarrier barrier(device_);
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(barrier.WaitFor(1));
  Flush(transfer_->Unknown());
  EXPECT_TRUE(sink_->Events().empty());

  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p2", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(EventText(sink_->Events()[0]),
            (std::vector<std::u16string>{u"DeviceEvent@event=I4:3", kSerial, Source(PnpId("p2"))}));
  transfer_.Release();  // before the second phone closes
}

}  // namespace
}  // namespace ztest
