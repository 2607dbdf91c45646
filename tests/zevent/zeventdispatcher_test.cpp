// The event dispatcher template on a small source class: sinks connect through the
// connection point and are registered with the host's dispatcher, events reach them through it.
#include <zevent/zeventdispatcher.h>

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>
#include <platform/zhost/zeventtesting.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/zregister.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comobject.h"
#include "tempstateroot.h"

namespace {

using kp::zhost::testing::DispatcherCall;
using kp::zhost::testing::DispatcherMethod;

class CTestSource : public CZEventDispatcher<CTestSource>, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  static constexpr char16_t kEventSourceName[] = u"CTestSource";
  BEGIN_COM_MAP(CTestSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
};

// A listener that keeps the "Index" of every event item it gets.
class CTestSink : public CComObjectRootEx<CComMultiThreadModel>,
                  public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CTestSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    LONG index = -1;
    CComPtr<IZItem> item;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal &&
        SUCCEEDED(event.punkVal->QueryInterface(&item)))
      index = kp::zhost::GetValueById(kp::zhost::Properties(item), u"Index", ZNS_TRANSFER_EVENT).lVal;
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(index);
    return S_OK;
  }
  std::vector<LONG> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<LONG> seen_;
};

IUnknown* UnknownOf(CComObject<CTestSink>* sink) { return static_cast<_IZEvents*>(sink); }

CComPtr<IZItem> EventItem(LONG index) {
  IZItemPtr item = kp::zhost::NewItem();
  kp::zhost::SetValueById(kp::zhost::Properties(item), u"Index", ZNS_TRANSFER_EVENT, _variant_t(index));
  return CComPtr<IZItem>(item.GetInterfacePtr());
}

// The functions named by the error document's entries.
std::vector<std::u16string> FunctionsOf(const CKException& e) {
  std::vector<std::u16string> out;
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry"))
    for (const CKXmlNode* f : entry->FindChildren(u"sourcefunction")) out.emplace_back(f->m_strValue.GetString());
  return out;
}

class EventDispatcherTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
    kp::zhost::testing::StartRecordingDispatcherCalls();
    source_ = MakeComObject<CTestSource>();
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source_->QueryInterface(&container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID__IZEvents, &point_), S_OK);
  }
  void TearDown() override {
    point_.Release();
    source_.Release();
    kp::zhost::testing::ResetDispatcherHooks();
    EXPECT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
    TempStateRoot::TearDown();
  }

  static std::vector<DispatcherCall> Calls(DispatcherMethod method) {
    std::vector<DispatcherCall> out;
    for (const DispatcherCall& c : kp::zhost::testing::RecordedDispatcherCalls())
      if (c.method == method) out.push_back(c);
    return out;
  }
  std::vector<DWORD> Connections() {
    CComPtr<IEnumConnections> e;
    EXPECT_EQ(point_->EnumConnections(&e), S_OK);
    std::vector<DWORD> cookies;
    CONNECTDATA data{};
    while (e && e->Next(1, &data, nullptr) == S_OK) {
      cookies.push_back(data.dwCookie);
      data.pUnk->Release();
    }
    return cookies;
  }
  void Deliver(LONG index) {
    source_->DispatchEvent(EventItem(index));
    ASSERT_TRUE(source_->FlushEvents(10000));
  }

  CComPtr<CComObject<CTestSource>> source_;
  CComPtr<IConnectionPoint> point_;
};

TEST_F(EventDispatcherTest, ConnectedSinksGetEventsUntilTheyDisconnect) {
  auto a = MakeComObject<CTestSink>();
  auto b = MakeComObject<CTestSink>();
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point_->Advise(UnknownOf(a), &ca), S_OK);
  ASSERT_EQ(point_->Advise(UnknownOf(b), &cb), S_OK);
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);
  auto added = Calls(DispatcherMethod::AddListener);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].sink, UnknownOf(a));
  EXPECT_EQ(added[0].cookie, 1u);
  EXPECT_EQ(added[1].sink, UnknownOf(b));
  EXPECT_EQ(added[1].cookie, 2u);
  EXPECT_EQ(Connections(), (std::vector<DWORD>{1, 2}));

  Deliver(7);
  EXPECT_EQ(point_->Unadvise(ca), S_OK);
  auto removed = Calls(DispatcherMethod::RemoveListener);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].cookie, 1u);
  Deliver(8);
  EXPECT_EQ(a->Seen(), (std::vector<LONG>{7}));
  EXPECT_EQ(b->Seen(), (std::vector<LONG>{7, 8}));

  // Reconnecting takes the freed cookie again, and the sink hears events again.
  DWORD again = 0;
  ASSERT_EQ(point_->Advise(UnknownOf(a), &again), S_OK);
  EXPECT_EQ(again, 1u);
  Deliver(9);
  EXPECT_EQ(a->Seen(), (std::vector<LONG>{7, 9}));
  EXPECT_EQ(b->Seen(), (std::vector<LONG>{7, 8, 9}));

  // Every call went to one dispatcher, created once for the owner.
  const auto calls = kp::zhost::testing::RecordedDispatcherCalls();
  ASSERT_FALSE(calls.empty());
  for (const DispatcherCall& c : calls) EXPECT_EQ(c.dispatcher, calls[0].dispatcher);
  auto other = MakeComObject<CTestSource>();
  other->DispatchEvent(nullptr);
  EXPECT_NE(kp::zhost::testing::RecordedDispatcherCalls().back().dispatcher, calls[0].dispatcher);
}

TEST_F(EventDispatcherTest, FailedAdviseLeavesNoConnection) {
  const std::u16string withCode =
      std::u16string(CKException(u"listener refused", E_OUTOFMEMORY, u"x.cpp", 1, u"X::Y").GetXML().GetString());
  const std::u16string withPositiveCode =
      std::u16string(CKException(u"listener refused", 59005, u"x.cpp", 1, u"X::Y").GetXML().GetString());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool noInterface;  // the sink lacks _IZEvents
    HRESULT expected;
    bool listenerAsked;
  } cases[] = {
      {"sink without _IZEvents", [] {}, true, CONNECT_E_CANNOTCONNECT, false},
      {"dispatcher not created", [] { kp::zhost::testing::RefuseDispatcherCreation(E_OUTOFMEMORY); }, false,
       E_OUTOFMEMORY, false},
      {"dispatcher without its interface", [] { kp::zhost::testing::HideDispatcherInterface(true); }, false, E_POINTER,
       false},
      {"AddListener fails",
       [] { kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::AddListener, E_ACCESSDENIED); }, false,
       E_ACCESSDENIED, true},
      {"AddListener fails with a document",
       [&] {
         kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::AddListener,
                                                  kp::zhost::testing::kErrorDocumentResult, withCode);
       },
       false, E_OUTOFMEMORY, true},
      // The document's own code is no HRESULT: the call still fails.
      {"AddListener fails with a document of a positive code",
       [&] {
         kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::AddListener,
                                                  kp::zhost::testing::kErrorDocumentResult, withPositiveCode);
       },
       false, E_FAIL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kp::zhost::testing::ResetDispatcherHooks();
    kp::zhost::testing::StartRecordingDispatcherCalls();
    c.arrange();
    auto sink = MakeComObject<CTestSink>();
    CComPtr<IUnknown> wrong = kp::zhost::NewItem().GetInterfacePtr();
    DWORD cookie = 99;
    EXPECT_EQ(point_->Advise(c.noInterface ? wrong.p : UnknownOf(sink), &cookie), c.expected);
    EXPECT_EQ(cookie, 0u);
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(sink->m_dwRef, 1);  // the point let go of the sink again
    EXPECT_EQ(Calls(DispatcherMethod::AddListener).size(), c.listenerAsked ? 1u : 0u);
  }
  DWORD cookie = 0;
  EXPECT_EQ(point_->Advise(nullptr, &cookie), E_POINTER);

  // Once the dispatcher answers, the same point connects with the first cookie.
  kp::zhost::testing::ResetDispatcherHooks();
  auto sink = MakeComObject<CTestSink>();
  ASSERT_EQ(point_->Advise(UnknownOf(sink), &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  Deliver(1);
  EXPECT_EQ(sink->Seen(), (std::vector<LONG>{1}));
}

TEST_F(EventDispatcherTest, UnadviseAlwaysRemovesTheListener) {
  EXPECT_EQ(point_->Unadvise(42), CONNECT_E_NOCONNECTION);
  auto removed = Calls(DispatcherMethod::RemoveListener);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].cookie, 42u);

  auto sink = MakeComObject<CTestSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point_->Advise(UnknownOf(sink), &cookie), S_OK);
  kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::RemoveListener, E_ACCESSDENIED);
  EXPECT_EQ(point_->Unadvise(cookie), E_ACCESSDENIED);
  EXPECT_TRUE(Connections().empty());
  // The point's own answer comes first.
  EXPECT_EQ(point_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Calls(DispatcherMethod::RemoveListener).size(), 3u);
}

TEST_F(EventDispatcherTest, FlushEventsPassesTheTimeOut) {
  struct Case {
    int timeout;
    VARTYPE vt;
    LONG value;
  } cases[] = {{-1, VT_ERROR, static_cast<LONG>(DISP_E_PARAMNOTFOUND)}, {0, VT_INT, 0}, {1000, VT_INT, 1000}};
  for (const Case& c : cases) {
    kp::zhost::testing::StartRecordingDispatcherCalls();
    EXPECT_TRUE(source_->FlushEvents(c.timeout));
    auto flushes = Calls(DispatcherMethod::FlushEvents);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].argument.vt, c.vt) << c.timeout;
    EXPECT_EQ(flushes[0].argument.lVal, c.value) << c.timeout;
  }
}

TEST_F(EventDispatcherTest, DispatchEventHandsTheItemOver) {
  // Before any sink: the dispatcher is created for the event.
  CComPtr<IZItem> item = EventItem(3);
  source_->DispatchEvent(item);
  source_->DispatchEvent(nullptr);
  auto events = Calls(DispatcherMethod::DispatchEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].argument.vt, VT_UNKNOWN);
  EXPECT_EQ(events[0].argument.punkVal, static_cast<IUnknown*>(item.p));
  EXPECT_EQ(events[1].argument.vt, VT_UNKNOWN);
  EXPECT_EQ(events[1].argument.punkVal, nullptr);
}

TEST_F(EventDispatcherTest, FailuresOfEventsAndFlushesAreThrown) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> call;
    HRESULT expected;
    const char16_t* function;
  } cases[] = {
      {"DispatchEvent fails",
       [] { kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::DispatchEvent, E_ACCESSDENIED); },
       [&] { source_->DispatchEvent(EventItem(1)); }, E_ACCESSDENIED, u"CZEventDispatcher<CTestSource>::DispatchEvent"},
      {"FlushEvents fails",
       [] { kp::zhost::testing::FailDispatcherMethod(DispatcherMethod::FlushEvents, E_ACCESSDENIED); },
       [&] { source_->FlushEvents(10); }, E_ACCESSDENIED, u"CZEventDispatcher<CTestSource>::FlushEvents"},
      {"no dispatcher interface", [] { kp::zhost::testing::HideDispatcherInterface(true); },
       [&] { source_->DispatchEvent(nullptr); }, E_POINTER, u"CZEventDispatcher<CTestSource>::DispatchEvent"},
      {"no dispatcher", [] { kp::zhost::testing::RefuseDispatcherCreation(E_OUTOFMEMORY); },
       [&] { source_->FlushEvents(-1); }, E_OUTOFMEMORY, u"CZEventDispatcher<CTestSource>::GetEventDispatcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_ = MakeComObject<CTestSource>();
    kp::zhost::testing::ResetDispatcherHooks();
    c.arrange();
    try {
      c.call();
      ADD_FAILURE() << "nothing thrown";
    } catch (const CKException& e) {
      EXPECT_EQ(e.GetHRESULT(), c.expected);
      const auto functions = FunctionsOf(e);
      EXPECT_NE(std::find(functions.begin(), functions.end(), c.function), functions.end());
    }
  }
}

TEST_F(EventDispatcherTest, ObjectWithoutTheInterfaceIsAskedForAgain) {
  kp::zhost::testing::HideDispatcherInterface(true);
  EXPECT_EQ(source_->GetEventDispatcher(), nullptr);
  EXPECT_EQ(source_->GetEventDispatcher(), nullptr);
  kp::zhost::testing::HideDispatcherInterface(false);
  CComPtr<IZEventDispatcher> first = source_->GetEventDispatcher();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(source_->GetEventDispatcher(), first);
}

using EventDispatcherThreads = EventDispatcherTest;

// Cookies freed by one thread and taken by another: the dispatcher sees, for every cookie,
// an AddListener and its RemoveListener in turn, never two registrations at once.
TEST_F(EventDispatcherThreads, ConcurrentAdviseAndUnadviseKeepTheDispatcherInStep) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::vector<CComPtr<CComObject<CTestSink>>> sinks;
  for (int i = 0; i < kThreads; ++i) sinks.push_back(MakeComObject<CTestSink>());
  std::latch start(kThreads + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        DWORD cookie = 0;
        if (point_->Advise(UnknownOf(sinks[t]), &cookie) != S_OK) ++failures;
        if (point_->Unadvise(cookie) != S_OK) ++failures;
      }
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (LONG i = 0; i < kRounds; ++i) source_->DispatchEvent(EventItem(i));
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(Connections().empty());

  std::map<DWORD, const void*> registered;
  int outOfStep = 0;
  for (const DispatcherCall& c : kp::zhost::testing::RecordedDispatcherCalls()) {
    if (c.method == DispatcherMethod::AddListener && !registered.emplace(c.cookie, c.sink).second) ++outOfStep;
    if (c.method == DispatcherMethod::RemoveListener && registered.erase(c.cookie) != 1) ++outOfStep;
  }
  EXPECT_EQ(outOfStep, 0) << "registrations added over a live one, or removals of none";
  EXPECT_TRUE(registered.empty());

  // Nobody listens any more.
  ASSERT_TRUE(source_->FlushEvents(10000));
  std::vector<size_t> before;
  for (auto& s : sinks) before.push_back(s->Seen().size());
  Deliver(1000);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(sinks[i]->Seen().size(), before[i]);
}

TEST_F(EventDispatcherThreads, FirstUseFromManyThreadsMakesOneDispatcher) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      source_->DispatchEvent(nullptr);
    });
  for (auto& t : threads) t.join();
  auto events = Calls(DispatcherMethod::DispatchEvent);
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads));
  for (const DispatcherCall& c : events) EXPECT_EQ(c.dispatcher, events[0].dispatcher);
}

}  // namespace
