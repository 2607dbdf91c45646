#include <thread>

#include "zevent_fixture.h"

namespace {

using kp::zhost::testing::DispatcherMethod;

std::vector<LONG> Range(LONG n) {
  std::vector<LONG> v;
  for (LONG i = 0; i < n; ++i) v.push_back(i);
  return v;
}

using DispatcherThreads = DispatcherTest;

TEST_F(DispatcherThreads, DeliversEveryEventInOrderToEveryListener) {
  auto d = NewDispatcher();
  auto a = CTestSink::Make();
  auto b = CTestSink::Make();
  Listen(d, a, 1);
  Listen(d, b, 2);
  DispatchRange(d, 300);
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_EQ(a->Seen(), Range(300));
  EXPECT_EQ(b->Seen(), Range(300));
}

TEST_F(DispatcherThreads, EventsFromManyThreadsKeepEachThreadsOrder) {
  auto d = NewDispatcher();
  auto sink = CTestSink::Make();
  Listen(d, sink, 1);
  std::vector<std::thread> senders;
  for (LONG t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (LONG i = 0; i < 100; ++i) d->DispatchEvent(EventVariant(t * 1000 + i));
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  std::vector<LONG> last(4, -1);
  auto seen = sink->Seen();
  ASSERT_EQ(seen.size(), 400u);
  for (LONG v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST_F(DispatcherThreads, FlushTimesOutWhileAListenerBlocks) {
  auto d = NewDispatcher();
  auto sink = CTestSink::Make();
  Latch latch;
  sink->action = WaitAt(latch);
  Listen(d, sink, 1);
  ASSERT_EQ(d->DispatchEvent(EventVariant(0)), S_OK);
  ASSERT_EQ(d->DispatchEvent(EventVariant(1)), S_OK);
  EXPECT_EQ(Flush(d, 50), VARIANT_FALSE);
  EXPECT_EQ(Flush(d, 0), VARIANT_FALSE);
  latch.Open();
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_EQ(sink->Seen(), Range(2));
}

TEST_F(DispatcherThreads, MissingTimeOutWaitsForTheDefault) {
  for (const CComVariant& missing : {Missing(), CComVariant()}) {
    auto d = NewDispatcher();
    auto sink = CTestSink::Make();
    Latch latch;
    sink->action = WaitAt(latch);
    Listen(d, sink, 1);
    ASSERT_EQ(d->DispatchEvent(EventVariant(0)), S_OK);
    // Opened while the flush waits: a flush that did not wait would answer false.
    std::thread opener([&] {
      sink->WaitForCount(1);
      latch.Open();
    });
    EXPECT_EQ(Flush(d, missing), VARIANT_TRUE);
    opener.join();
  }
}

TEST_F(DispatcherThreads, TimeOutTakesEveryIntegerType) {
  auto d = NewDispatcher();
  const struct {
    VARTYPE vt;
    HRESULT hr;
  } cases[] = {{VT_I1, S_OK},  {VT_UI1, S_OK}, {VT_I2, S_OK},     {VT_UI2, S_OK},
               {VT_I4, S_OK},  {VT_UI4, S_OK}, {VT_INT, S_OK},    {VT_UINT, S_OK},
               {VT_I8, S_OK},  {VT_UI8, S_OK}, {VT_BSTR, DISP_E_TYPEMISMATCH}, {VT_R8, DISP_E_TYPEMISMATCH},
               {VT_BOOL, DISP_E_TYPEMISMATCH}};
  for (const auto& c : cases) {
    CComVariant v;
    v.vt = c.vt;
    v.llVal = 5;
    if (c.vt == VT_BSTR) v.bstrVal = ::SysAllocString(u"5");
    VARIANT_BOOL done = 7;
    EXPECT_EQ(d->FlushEvents(v, &done), c.hr) << "vt " << c.vt;
    if (c.hr == S_OK) {
      EXPECT_EQ(done, VARIANT_TRUE);
    }
  }
  CComVariant byRefTarget(5);
  VARIANT byRef;
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &byRefTarget;
  EXPECT_EQ(Flush(d, byRef), VARIANT_TRUE);
  EXPECT_EQ(d->FlushEvents(CComVariant(5), nullptr), E_POINTER);
}

TEST_F(DispatcherThreads, NoDeliveryStartsAfterRemoveListenerReturns) {
  auto d = NewDispatcher();
  auto blocked = CTestSink::Make();
  auto other = CTestSink::Make();
  Latch latch;
  std::atomic<bool> removed{false}, inCall{false}, calledAfterRemoval{false};
  blocked->action = [&](LONG) {
    if (removed) calledAfterRemoval = true;
    inCall = true;
    latch.Wait();
    inCall = false;
    return S_OK;
  };
  Listen(d, blocked, 1);
  Listen(d, other, 2);
  DispatchRange(d, 3);
  blocked->WaitForCount(1);
  // Removed while (or just after) its first call runs: that call has ended when
  // RemoveListener returns, and no later one begins.
  std::thread remover([&] {
    const HRESULT hr = d->RemoveListener(1);
    removed = true;
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(inCall);
  });
  latch.Open();
  remover.join();
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_FALSE(calledAfterRemoval);
  EXPECT_GE(blocked->Seen().size(), 1u);
  EXPECT_EQ(other->Seen(), Range(3));
}

TEST_F(DispatcherThreads, ListenerMayRemoveItselfOrFlushFromInsideOnEvent) {
  auto d = NewDispatcher();
  auto self = CTestSink::Make();
  VARIANT_BOOL insideFlush = 7;
  Latch queued;  // event 1 is queued before event 0 is handled
  self->action = [&](LONG index) {
    if (index == 0) {
      queued.Wait();
      d->FlushEvents(CComVariant(10000), &insideFlush);  // must not wait on itself
    }
    return d->RemoveListener(1);
  };
  auto other = CTestSink::Make();
  Listen(d, self, 1);
  Listen(d, other, 2);
  DispatchRange(d, 2);
  queued.Open();
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_EQ(self->Seen(), Range(1));
  EXPECT_EQ(other->Seen(), Range(2));
  EXPECT_EQ(insideFlush, VARIANT_FALSE);  // event 1 was still queued
}

TEST_F(DispatcherThreads, LastReleaseOnTheDeliveryThread) {
  auto sink = CTestSink::Make();
  IZEventDispatcher* d = NewDispatcher().Detach();
  sink->action = [&](LONG index) {
    if (index == 0) d->Release();  // the only reference
    return S_OK;
  };
  Listen(d, sink, 1);
  DispatchRange(d, 3);
  ASSERT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
  EXPECT_EQ(sink->Seen(), Range(3));  // what was queued is still delivered
}

TEST_F(DispatcherThreads, LastReleaseDeliversWhatIsQueued) {
  auto sink = CTestSink::Make();
  Latch latch;
  sink->action = WaitAt(latch);
  {
    auto d = NewDispatcher();
    Listen(d, sink, 1);
    DispatchRange(d, 3);
    latch.Open();
  }
  EXPECT_EQ(sink->Seen(), Range(3));
}

TEST_F(DispatcherThreads, FailingListenersDoNotStopTheOthers) {
  auto d = NewDispatcher();
  auto failing = CTestSink::Make();
  failing->action = [](LONG) { return E_FAIL; };
  auto throwing = CTestSink::Make();
  throwing->action = [](LONG) -> HRESULT { throw std::runtime_error("listener failure"); };
  auto good = CTestSink::Make();
  Listen(d, failing, 1);
  Listen(d, throwing, 2);
  Listen(d, good, 3);
  DispatchRange(d, 3);
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_EQ(failing->Seen(), Range(3));
  EXPECT_EQ(throwing->Seen(), Range(3));
  EXPECT_EQ(good->Seen(), Range(3));
}

TEST_F(DispatcherThreads, ArgumentsOutsideTheContract) {
  auto d = NewDispatcher();
  EXPECT_EQ(d->AddListener(nullptr, 1), E_POINTER);
  auto notASink = CTestEvent::Make(0);
  EXPECT_EQ(d->AddListener(notASink, 1), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(d->RemoveListener(42), S_OK);
  EXPECT_EQ(d->DispatchEvent(CComVariant(u"text")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(d->DispatchEvent(CComVariant()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(d->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(d->Reserved6(), E_NOTIMPL);

  // A cookie given again replaces its sink; a NULL event is delivered as it is.
  auto first = CTestSink::Make();
  auto second = CTestSink::Make();
  Listen(d, first, 5);
  Listen(d, second, 5);
  CComVariant nullEvent;
  nullEvent.vt = VT_UNKNOWN;
  nullEvent.punkVal = nullptr;
  ASSERT_EQ(d->DispatchEvent(nullEvent), S_OK);
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_TRUE(first->Seen().empty());
  EXPECT_EQ(second->Seen(), std::vector<LONG>{-1});
}

TEST_F(DispatcherThreads, CreatedByClassIdAndCalledThroughIDispatch) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_ZEventDispatcher, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IDispatch> disp;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  CComPtr<IUnknown> outer = CTestEvent::Make(0);
  CComPtr<IUnknown> aggregated;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);

  auto sink = CTestSink::Make();
  auto call = [&](const char16_t* name, std::vector<CComVariant> args, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
  };
  CComVariant sinkArg(static_cast<IDispatch*>(static_cast<_IZEvents*>(sink)));
  EXPECT_EQ(call(u"AddListener", {sinkArg, CComVariant(7)}, nullptr), S_OK);
  EXPECT_EQ(call(u"DispatchEvent", {EventVariant(3)}, nullptr), S_OK);
  CComVariant done;
  EXPECT_EQ(call(u"FlushEvents", {CComVariant(10000)}, &done), S_OK);
  EXPECT_EQ(done.vt, VT_BOOL);
  EXPECT_EQ(done.boolVal, VARIANT_TRUE);
  EXPECT_EQ(sink->Seen(), std::vector<LONG>{3});
  EXPECT_EQ(call(u"RemoveListener", {CComVariant(7)}, nullptr), S_OK);
}

using DispatcherHooksThreads = DispatcherTest;

TEST_F(DispatcherHooksThreads, RecordsCallsInOrderWithTheirArguments) {
  kp::zhost::testing::StartRecordingDispatcherCalls();
  auto d = NewDispatcher();
  auto sink = CTestSink::Make();
  IUnknown* sinkUnk = static_cast<_IZEvents*>(sink);
  ASSERT_EQ(d->AddListener(sinkUnk, 4), S_OK);
  ASSERT_EQ(d->DispatchEvent(EventVariant(9)), S_OK);
  Flush(d, Missing());
  ASSERT_EQ(d->RemoveListener(4), S_OK);

  auto calls = kp::zhost::testing::RecordedDispatcherCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, DispatcherMethod::AddListener);
  EXPECT_EQ(calls[0].sink, sinkUnk);
  EXPECT_EQ(calls[0].cookie, 4u);
  EXPECT_EQ(calls[1].method, DispatcherMethod::DispatchEvent);
  ASSERT_EQ(calls[1].argument.vt, VT_UNKNOWN);
  CComPtr<ITestEvent> e;
  ASSERT_EQ(calls[1].argument.punkVal->QueryInterface(&e), S_OK);
  EXPECT_EQ(e->Index(), 9);
  EXPECT_EQ(calls[2].method, DispatcherMethod::FlushEvents);
  EXPECT_EQ(calls[2].argument.vt, VT_ERROR);
  EXPECT_EQ(calls[2].argument.scode, DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(calls[3].method, DispatcherMethod::RemoveListener);
  EXPECT_EQ(calls[3].cookie, 4u);
  for (const auto& c : calls) EXPECT_EQ(c.dispatcher, calls[0].dispatcher);
}

TEST_F(DispatcherHooksThreads, InjectedFailuresPerMethod) {
  auto d = NewDispatcher();
  auto sink = CTestSink::Make();
  const char16_t* doc = u"<error><errorentry><description>x</description></errorentry></error>";
  kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::AddListener, kp::zhost::testing::kErrorDocumentResult,
                                           doc);
  kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::FlushEvents, E_ACCESSDENIED);
  EXPECT_EQ(d->AddListener(static_cast<_IZEvents*>(sink), 1), kp::zhost::testing::kErrorDocumentResult);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_EQ(std::u16string(description.m_str), doc);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IZEventDispatcher);
  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(d->QueryInterface(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IZEventDispatcher), S_OK);

  VARIANT_BOOL done = 7;
  EXPECT_EQ(d->FlushEvents(CComVariant(0), &done), E_ACCESSDENIED);
  EXPECT_EQ(done, 7);
  // The other methods work; the failed AddListener registered nothing.
  EXPECT_EQ(d->DispatchEvent(EventVariant(0)), S_OK);
  kp::zhost::testing::ResetDispatcherHooks();
  EXPECT_EQ(Flush(d, 10000), VARIANT_TRUE);
  EXPECT_TRUE(sink->Seen().empty());
}

TEST_F(DispatcherHooksThreads, RefusedCreationAndHiddenInterface) {
  kp::zhost::testing::RefuseDispatcherCreation(E_OUTOFMEMORY);
  CComPtr<IUnknown> unk;
  EXPECT_EQ(CoCreateInstance(CLSID_ZEventDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unk)),
            E_OUTOFMEMORY);
  EXPECT_FALSE(unk);
  kp::zhost::testing::RefuseDispatcherCreation(S_OK);
  kp::zhost::testing::HideDispatcherInterface(true);
  ASSERT_EQ(CoCreateInstance(CLSID_ZEventDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unk)),
            S_OK);
  CComPtr<IZEventDispatcher> d;
  EXPECT_EQ(unk->QueryInterface(&d), E_NOINTERFACE);
  CComPtr<IDispatch> disp;
  EXPECT_EQ(unk->QueryInterface(&disp), S_OK);
  IZEventDispatcherPtr wrapped(unk.p);
  EXPECT_FALSE(wrapped);
}

}  // namespace
