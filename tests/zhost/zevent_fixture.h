// Pieces of the event dispatcher tests: a private state root, test events and sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/testing/zeventtesting.h>
#include <platform/zhost/zregister.h>

#include "tempstateroot.h"

// An event that knows its place in a sequence.
struct ITestEvent : IUnknown {
  virtual LONG STDMETHODCALLTYPE Index() = 0;

 protected:
  ~ITestEvent() = default;
};
KP_DEFINE_IID(ITestEvent, "7d1e4c2a-3b5f-4e60-8a71-2c3d4e5f6a01");

class CTestEvent : public CComObjectRootEx<CComMultiThreadModel>, public ITestEvent {
 public:
  BEGIN_COM_MAP(CTestEvent)
  COM_INTERFACE_ENTRY(ITestEvent)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Index() override { return index; }
  LONG index = 0;

  static CComPtr<IUnknown> Make(LONG index) {
    CComObject<CTestEvent>* p = nullptr;
    CComObject<CTestEvent>::CreateInstance(&p);
    p->index = index;
    CComPtr<IUnknown> unk;
    p->QueryInterface(&unk);
    return unk;
  }
};

inline CComVariant EventVariant(LONG index) {
  CComVariant v;
  v.vt = VT_UNKNOWN;
  v.punkVal = CTestEvent::Make(index).Detach();
  return v;
}

// A gate a listener waits at until the test opens it.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A listener: records the index of every event it gets, then runs its action.
class CTestSink : public CComObjectRootEx<CComMultiThreadModel>,
                  public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CTestSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    LONG index = -1;
    CComPtr<ITestEvent> e;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal &&
        SUCCEEDED(event.punkVal->QueryInterface(&e)))
      index = e->Index();
    {
      std::lock_guard<std::mutex> hold(lock_);
      seen_.push_back(index);
      events_.emplace_back(event);
      cv_.notify_all();
    }
    return action ? action(index) : S_OK;
  }

  std::vector<LONG> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  std::vector<CComVariant> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  void WaitForCount(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [&] { return seen_.size() >= n; });
  }

  std::function<HRESULT(LONG)> action;

  static CComPtr<CComObject<CTestSink>> Make() {
    CComObject<CTestSink>* p = nullptr;
    CComObject<CTestSink>::CreateInstance(&p);
    return CComPtr<CComObject<CTestSink>>(p);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<LONG> seen_;
  std::vector<CComVariant> events_;
};

// A private KPLATFORM_ROOT per test; every hook reset and every delivery thread ended after.
class DispatcherTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  }
  void TearDown() override {
    kp::zhost::testing::ResetDispatcherHooks();
    EXPECT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
    TempStateRoot::TearDown();
  }

  static CComPtr<IZEventDispatcher> NewDispatcher() {
    CComPtr<IZEventDispatcher> d;
    EXPECT_EQ(CoCreateInstance(CLSID_ZEventDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IZEventDispatcher,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    return d;
  }
  static VARIANT_BOOL Flush(IZEventDispatcher* d, const VARIANT& timeout) {
    VARIANT_BOOL done = 7;
    EXPECT_EQ(d->FlushEvents(timeout, &done), S_OK);
    return done;
  }
  static VARIANT_BOOL Flush(IZEventDispatcher* d, int ms) { return Flush(d, CComVariant(ms)); }
  static CComVariant Missing() { return CComVariant(static_cast<int>(DISP_E_PARAMNOTFOUND), VT_ERROR); }
  static void Listen(IZEventDispatcher* d, CComObject<CTestSink>* sink, DWORD cookie) {
    ASSERT_EQ(d->AddListener(static_cast<_IZEvents*>(sink), cookie), S_OK);
  }
  // Events 0 .. n-1.
  static void DispatchRange(IZEventDispatcher* d, LONG n) {
    for (LONG i = 0; i < n; ++i) ASSERT_EQ(d->DispatchEvent(EventVariant(i)), S_OK);
  }
  // A listener action that waits at the latch.
  static std::function<HRESULT(LONG)> WaitAt(Latch& latch) {
    return [&latch](LONG) {
      latch.Wait();
      return S_OK;
    };
  }
};
