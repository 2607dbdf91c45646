// The operation model through IZTransfer: one operation at a time on the worker thread,
// synchronous calls that wait and hand over the outcome, asynchronous ones that report only
// through events, Abort, and the failure rules the operations share.  The worker side of
// the operations is the test's (CTestTransfer::work_); sleeps go through the sleep hook.
#include <platform/wpd/wpdtesting.h>

#include "transferfixture.h"

#include <kutilitylib/kvariant.h>

#include <platform/wpd/wpdclasses.h>

#include <latch>
#include <thread>

namespace ztest {
namespace {

// A flag one thread raises and others wait for.
class Signal {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

CComVariant Async() { return CComVariant(static_cast<int>(MTP_FLAG_ASYNCHRONOUS)); }
CComVariant Sync() { return CComVariant(0); }

[[noreturn]] void Fail(const SKError& error) { throw CKException(error, u"test", 1, u"test"); }

// "Method:EventType" of the status and error events, "device:n" of device events.
std::vector<std::string> Kinds(const std::vector<CComPtr<IZItem>>& events) {
  std::vector<std::string> out;
  for (IZItem* event : events) {
    CComVariant device = EventValue(event, u"DeviceEvent");
    if (device.vt == VT_I4) {
      out.push_back("device:" + std::to_string(device.lVal));
      continue;
    }
    out.push_back(std::to_string(EventValue(event, u"Method").lVal) + ":" +
                  std::to_string(EventValue(event, u"EventType").lVal));
  }
  return out;
}

std::vector<std::u16string> Functions(const CKException& e) {
  std::vector<std::u16string> out;
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry"))
    for (const CKXmlNode* f : entry->FindChildren(u"sourcefunction")) out.emplace_back(f->m_strValue.GetString());
  return out;
}

class TransferOperationThreads : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    kp::SetSleepHook([this](DWORD ms) {
      {
        std::lock_guard<std::mutex> hold(sleepLock_);
        sleeps_.push_back(ms);
      }
      slept_.Raise();
    });
    InitTestTransfer();
    sink_ = MakeObject<CEventSink>();
    cookie_ = Connect(transfer_->Unknown(), sink_);
    ops_ = As<IZTransfer>(transfer_->Unknown());
  }
  void TearDown() override {
    ops_.Release();
    if (transfer_) Disconnect(transfer_->Unknown(), cookie_);
    sink_.Release();
    TransferTest::TearDown();
  }
  std::vector<DWORD> Sleeps() {
    std::lock_guard<std::mutex> hold(sleepLock_);
    return sleeps_;
  }
  HRESULT DeleteNow(const CComVariant& flags) { return ops_->Delete(NewList(), flags); }
  // An asynchronous operation whose worker runs until release_ is raised, then `after`.
  void StartHeldOperation(std::function<void(CTestTransfer&)> after = {}) {
    transfer_->work_ = [this, after](CTestTransfer& self, IZEnum*) {
      started_.count_down();
      release_.Wait();
      if (after) after(self);
    };
    ASSERT_EQ(DeleteNow(Async()), S_OK);
    started_.wait();
  }
  static CComPtr<IZEnum> NewList() {
    IZEnumPtr list = kp::zhost::NewEnum();
    return CComPtr<IZEnum>(list.GetInterfacePtr());
  }
  static LONG Count(IZEnum* list) {
    LONG n = -1;
    list->get_Count(&n);
    return n;
  }
  std::vector<std::string> EventsAfterFlush() {
    Flush(transfer_->Unknown());
    return Kinds(sink_->Events());
  }

  CComPtr<CEventSink> sink_;
  DWORD cookie_ = 0;
  CComPtr<IZTransfer> ops_;
  std::mutex sleepLock_;
  std::vector<DWORD> sleeps_;
  Signal slept_;
  std::latch started_{1};
  Signal release_;
};

TEST_F(TransferOperationThreads, ASynchronousCallWaitsAndHandsOverItsResult) {
  std::thread::id worker;
  transfer_->work_ = [&](CTestTransfer& self, IZEnum* result) {
    worker = std::this_thread::get_id();
    ASSERT_TRUE(result);
    CComPtr<IZItem> item = NewItem();
    self.DispatchStatusEvent(TransferOperationEnum, TransferEventItemReceived, TransferItemStatusDone, item, u"");
    kp::zhost::Add(result, item);
  };
  CComPtr<IZEnum> result;
  ASSERT_EQ(ops_->Enum(Sync(), CComVariant(), &result), S_OK);
  ASSERT_TRUE(result);
  EXPECT_EQ(Count(result), 1);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(EventsAfterFlush(), (std::vector<std::string>{"2:6", "2:1"}));
  EXPECT_EQ(EventValue(sink_->Events().back(), u"Method").lVal, 2);
  EXPECT_FALSE(transfer_->IsBusy());
  result.Release();
  EXPECT_EQ(ops_->Enum(Sync(), CComVariant(), &result), S_OK);  // and the next one runs
}

TEST_F(TransferOperationThreads, AnAsynchronousCallReturnsAtOnceAndStaysBusyUntilItsEnd) {
  std::latch started(1);
  Signal release;
  transfer_->work_ = [&](CTestTransfer& self, IZEnum* result) {
    EXPECT_FALSE(result);  // no result list
    EXPECT_TRUE(self.IsBusy());
    started.count_down();
    release.Wait();
  };
  IZEnum* untouched = reinterpret_cast<IZEnum*>(0x1);
  ASSERT_EQ(ops_->Enum(Async(), CComVariant(), &untouched), S_OK);
  EXPECT_EQ(untouched, reinterpret_cast<IZEnum*>(0x1));
  started.wait();
  EXPECT_EQ(ComErrorCode(DeleteNow(Async())), ZERR_BUSY.code);
  EXPECT_EQ(ComErrorCode(DeleteNow(Sync())), ZERR_BUSY.code);
  release.Raise();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(Kinds(sink_->Events()), std::vector<std::string>{"2:1"});
  EXPECT_EQ(EventText(sink_->Events()[0]).back(), u"AsynchronousOperation@mtp=BOOL:true");
  // The busy flag went down before the end event.
  transfer_->work_ = nullptr;
  EXPECT_EQ(DeleteNow(Sync()), S_OK);
}

TEST_F(TransferOperationThreads, OutcomesOfAFailingWorker) {
  struct Case {
    const char* what;
    bool asynchronous;
    SKError error;
    LONG code;                          // the entry's error code; 0: S_OK
    std::vector<std::string> events;
  } cases[] = {
      {"synchronous failure", false, ZERR_NOT_ACCEPTED_TYPE, ZERR_NOT_ACCEPTED_TYPE.code, {}},
      {"asynchronous failure", true, ZERR_NOT_ACCEPTED_TYPE, 0, {"4:3"}},
      {"synchronous abort", false, ZERR_ABORTED, static_cast<LONG>(E_ABORT), {"4:4"}},
      {"asynchronous abort", true, ZERR_ABORTED, 0, {"4:4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CEventSink> sink = MakeObject<CEventSink>();
    const DWORD cookie = Connect(transfer_->Unknown(), sink);
    transfer_->work_ = [&](CTestTransfer&, IZEnum*) { Fail(c.error); };
    const HRESULT hr = DeleteNow(c.asynchronous ? Async() : Sync());
    EXPECT_EQ(ComErrorCode(hr), c.code);
    if (c.asynchronous) {
      ASSERT_TRUE(sink->WaitFor(1));
    }
    Flush(transfer_->Unknown());
    EXPECT_EQ(Kinds(sink->Events()), c.events);
    if (c.events == std::vector<std::string>{"4:3"}) {
      CKException document;
      document.LoadXML(CStringW(EventValue(sink->Events()[0], u"ErrorXML").bstrVal));
      EXPECT_TRUE(document.HasErrorCode(c.error.code));
    }
    EXPECT_FALSE(transfer_->IsBusy());
    Disconnect(transfer_->Unknown(), cookie);
  }
}

TEST_F(TransferOperationThreads, ASynchronousFailureCarriesTheWorkersDocumentAndStack) {
  transfer_->work_ = [&](CTestTransfer&, IZEnum*) { Fail(ZERR_TRANSFER); };
  ASSERT_EQ(DeleteNow(Sync()), E_ERRORXML);
  const CKException document = ComErrorDocument();
  EXPECT_EQ(CKException::GetEntryCode(document.GetEntry(true)), ZERR_TRANSFER.code);
  const std::vector<std::u16string> functions = Functions(document);
  for (const char16_t* f : {u"test", u"CTestTransfer::Run", u"CZMTPTransfer::WorkerProc",
                            u"CZMTPTransfer::StartOperation", u"CTestTransfer::Delete"})
    EXPECT_NE(std::find(functions.begin(), functions.end(), f), functions.end()) << kp::Utf16ToUtf8Lossy(f);
}

TEST_F(TransferOperationThreads, AbortFromAnotherThreadEndsASynchronousCall) {
  std::latch started(1);
  transfer_->work_ = [&](CTestTransfer& self, IZEnum*) {
    started.count_down();
    slept_.Wait();  // Abort has set the flag and waits
    if (self.IsAborted()) Fail(ZERR_ABORTED);
  };
  std::thread aborter([&] {
    started.wait();
    EXPECT_EQ(ops_->Abort(CComVariant()), S_OK);
  });
  const HRESULT hr = DeleteNow(Sync());
  aborter.join();
  EXPECT_EQ(ComErrorCode(hr), static_cast<LONG>(E_ABORT));
  EXPECT_EQ(EventsAfterFlush(), std::vector<std::string>{"4:4"});
  EXPECT_FALSE(transfer_->IsBusy());
  EXPECT_TRUE(transfer_->IsAborted());  // until the next operation claims the object
  transfer_->work_ = nullptr;
  EXPECT_EQ(DeleteNow(Sync()), S_OK);
  EXPECT_FALSE(transfer_->IsAborted());
}

TEST_F(TransferOperationThreads, AnAbortAfterTheWorkerSucceededKeepsTheSuccess) {
  std::thread aborter;
  transfer_->work_ = [&](CTestTransfer&, IZEnum*) {
    aborter = std::thread([&] { ops_->Abort(CComVariant()); });
    slept_.Wait();  // the flag is set; the work is done all the same
  };
  const HRESULT hr = DeleteNow(Sync());
  aborter.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(EventsAfterFlush(), std::vector<std::string>{"4:1"});
}

TEST_F(TransferOperationThreads, AbortGivesUpOnAnOperationThatNeverLooks) {
  StartHeldOperation();
  EXPECT_EQ(ops_->Abort(CComVariant()), S_OK);
  EXPECT_EQ(Sleeps(), std::vector<DWORD>(20, 500));
  EXPECT_TRUE(transfer_->IsBusy());
  EXPECT_EQ(ops_->Abort(CComVariant()), S_OK);  // already aborting: no more waiting
  EXPECT_EQ(Sleeps().size(), 20u);
  release_.Raise();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(Kinds(sink_->Events()), std::vector<std::string>{"4:1"});  // it never noticed
}

TEST_F(TransferOperationThreads, AbortWithNothingRunning) {
  EXPECT_EQ(ops_->Abort(CComVariant()), S_OK);
  EXPECT_FALSE(transfer_->IsAborted());
  EXPECT_TRUE(Sleeps().empty());
  CComPtr<IZMTPTransfer> idle = NewTransfer();
  ASSERT_EQ(idle->Init(nullptr, config_, nullptr), S_OK);
  EXPECT_EQ(ComErrorCode(As<IZTransfer>(idle)->Abort(CComVariant())), KERR_NOT_INITIALIZED.code);
}

TEST_F(TransferOperationThreads, APhoneResetDuringAnAsynchronousOperationAbortsIt) {
  std::latch started(1);
  transfer_->work_ = [&](CTestTransfer& self, IZEnum*) {
    started.count_down();
    sink_->WaitFor(1);  // the device event, sent after the flag was set
    if (self.IsAborted()) Fail(ZERR_ABORTED);
  };
  ASSERT_EQ(DeleteNow(Async()), S_OK);
  started.wait();
  ASSERT_TRUE(kp::wpd::RaiseDeviceEvent("p1", WPD_EVENT_DEVICE_RESET));
  ASSERT_TRUE(sink_->WaitFor(2));
  EXPECT_EQ(Kinds(sink_->Events()), (std::vector<std::string>{"device:3", "4:4"}));
}

TEST_F(TransferOperationThreads, AnEntryWhoseWorkerCannotStartLeavesTheObjectIdle) {
  // A worker cannot start a worker of its own: the entry's thread start fails.
  LONG inner = 0;
  bool busyAfter = true;
  transfer_->work_ = [&](CTestTransfer& self, IZEnum*) {
    self.work_ = nullptr;
    self.SetBusy(false);
    inner = ComErrorCode(self.Delete(NewList(), Sync()));
    busyAfter = self.IsBusy();
  };
  ASSERT_EQ(DeleteNow(Async()), S_OK);
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(inner, static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_BUSY)));
  EXPECT_FALSE(busyAfter);
  EXPECT_EQ(DeleteNow(Sync()), S_OK);
}

TEST_F(TransferOperationThreads, TwoSynchronousCallsFromTwoThreadsRunOneAfterTheOther) {
  std::atomic<int> running{0}, runs{0};
  transfer_->work_ = [&](CTestTransfer&, IZEnum*) {
    EXPECT_EQ(++running, 1);
    ++runs;
    --running;
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_EQ(DeleteNow(Sync()), S_OK); });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(runs, 4);
}

TEST_F(TransferOperationThreads, ThePhoneIsNotReplacedWhileAnOperationRuns) {
  StartHeldOperation();
  CComQIPtr<IZMTPTransferInit> init(transfer_->Unknown());
  EXPECT_EQ(ComErrorCode(init->SetPortableDevice(device_)), ZERR_BUSY.code);
  EXPECT_EQ(ComErrorCode(transfer_->Init(device_, config_, nullptr)), ZERR_BUSY.code);
  release_.Raise();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_EQ(init->SetPortableDevice(device_), S_OK);
}

TEST_F(TransferOperationThreads, ReleasingTheLastReferenceWaitsForTheWorker) {
  std::atomic<bool> finished{false};
  StartHeldOperation([&](CTestTransfer& self) {
    self.Total = 1;  // the object is still there
    finished = true;
  });
  Disconnect(transfer_->Unknown(), cookie_);
  ops_.Release();
  // The release is held where it unregisters, before it waits for the worker.
  F().ArmLatch("Unadvise");
  std::thread releaser([&] { transfer_.Release(); });
  ASSERT_TRUE(F().WaitLatched(10000));
  F().ReleaseLatch();
  release_.Raise();
  releaser.join();
  EXPECT_TRUE(finished);
}

TEST_F(TransferOperationThreads, AcceptedTypesChangeWhileTheWorkerReadsThem) {
  CComPtr<IZItem> config;
  CComQIPtr<IZTransferInfo> info(transfer_->Unknown());
  ASSERT_EQ(info->get_Configuration(&config), S_OK);
  std::latch started(1);
  std::atomic<bool> stop{false};
  transfer_->work_ = [&](CTestTransfer& self, IZEnum*) {
    started.count_down();
    while (!stop) self.IsAcceptedType(u"audio/mpeg");
  };
  ASSERT_EQ(DeleteNow(Async()), S_OK);
  started.wait();
  for (int i = 0; i < 100; ++i) {
    CComVariant types;
    CKVariant::StringVectorToVariant(&types, {i % 2 ? CStringW(u"audio/*") : CStringW(u"x/y"), CStringW(u"a/b")});
    SetConfig(config, u"AcceptedTypes", types);
    CComVariant now;
    EXPECT_EQ(info->get_AcceptedTypes(&now), S_OK);
  }
  stop = true;
  ASSERT_TRUE(sink_->WaitFor(1));
}

// ---- the failure rules ----

class TransferFailureRules : public TransferOperationThreads {};

TEST_F(TransferFailureRules, TheDisconnectionCheck) {
  transfer_->CheckDeviceConnected();
  EXPECT_EQ(Sleeps(), std::vector<DWORD>{1000});
  F().DisconnectNow(false);
  EXPECT_EQ(ErrorCodeOf([&] { transfer_->CheckDeviceConnected(); }), ZERR_DEVICE_DISCONNECTED.code);

  // A phone without a serial number counts as there while it answers.
  kp::wpdsim::PhoneSpec spec = Spec("p3");
  spec.serial = u"";
  ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
  CComPtr<IPortableDevice> anonymous = Open("p3");
  ASSERT_TRUE(anonymous);
  CComPtr<CTestTransfer> transfer = MakeObject<CTestTransfer>();
  ASSERT_EQ(transfer->Init(anonymous, config_, nullptr), S_OK);
  transfer->CheckDeviceConnected();
  kp::wpdsim::Faults::For("p3")->DisconnectNow(false);
  EXPECT_EQ(ErrorCodeOf([&] { transfer->CheckDeviceConnected(); }), ZERR_DEVICE_DISCONNECTED.code);
}

TEST_F(TransferFailureRules, AFailureThatEndsOnlyItsItem) {
  const CKException error(ZERR_READ_FILE, u"test", 1, u"test");
  const auto sendCodes = {ZERR_TRANSFER.code, ZERR_COMMIT.code, ZERR_NOT_ACCEPTED_TYPE.code, ZERR_READ_FILE.code,
                          ZERR_CREATE_OBJECT.code};
  EXPECT_TRUE(transfer_->EndsOnlyItem(error, sendCodes));
  EXPECT_FALSE(transfer_->EndsOnlyItem(CKException(ZERR_DEVICE_DISCONNECTED, u"test", 1, u"test"), sendCodes));
  transfer_->SetAborted(true);
  EXPECT_FALSE(transfer_->EndsOnlyItem(error, sendCodes));
  transfer_->SetAborted(false);

  kp::zhost::testing::StartRecordingDispatcherCalls();
  CComPtr<IZItem> item = NewItem();
  transfer_->ReportItemFailure(TransferOperationSend, TransferEventItemSent, item, error);
  EXPECT_EQ(Sleeps(), std::vector<DWORD>{500});
  std::vector<kp::zhost::testing::DispatcherMethod> calls;
  for (const auto& call : kp::zhost::testing::RecordedDispatcherCalls()) {
    calls.push_back(call.method);
    if (call.method == kp::zhost::testing::DispatcherMethod::FlushEvents) {
      EXPECT_EQ(call.argument.intVal, 1000);
    }
  }
  EXPECT_EQ(calls, (std::vector<kp::zhost::testing::DispatcherMethod>{
                       kp::zhost::testing::DispatcherMethod::DispatchEvent,
                       kp::zhost::testing::DispatcherMethod::FlushEvents}));
  ASSERT_TRUE(sink_->WaitFor(1));
  IZItem* event = sink_->Events()[0];
  EXPECT_EQ(EventValue(event, u"ItemStatus").lVal, TransferItemStatusFailed);
  CKException document;
  document.LoadXML(CStringW(EventValue(event, u"ErrorXML").bstrVal));
  EXPECT_TRUE(document.HasErrorCode(ZERR_READ_FILE.code));
}

}  // namespace
}  // namespace ztest
