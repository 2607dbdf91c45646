// An event callback that records what it gets, for the tests of device events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "comfixture.h"

namespace kp::wpdsim::test {

// Records the events it gets; an optional action runs inside each callback.
class Sink final : public IPortableDeviceEventCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IPortableDeviceEventCallback) return E_NOINTERFACE;
    *ppv = static_cast<IPortableDeviceEventCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;  // the event thread may hold the last reference
    return n;
  }
  HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* p) override {
    GUID id{};
    p->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &id);
    LPWSTR obj = nullptr;
    p->GetStringValue(WPD_OBJECT_ID, &obj);
    if (action_) action_();  // before the event counts as seen
    {
      std::lock_guard lock(mu_);
      events_.push_back(id);
      objects_.push_back(Take(obj));
      threads_.push_back(std::this_thread::get_id());
    }
    cv_.notify_all();
    return S_OK;
  }
  // Waits (for long, never timing anything) until n events came.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
  }
  std::vector<GUID> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<GUID> events_;
  std::vector<std::u16string> objects_;
  std::vector<std::thread::id> threads_;
  std::function<void()> action_;
  std::atomic<ULONG> refs_{1};
};

// The test's own reference to a sink->
struct SinkRef {
  SinkRef() = default;
  SinkRef(const SinkRef&) = delete;
  SinkRef& operator=(const SinkRef&) = delete;
  ~SinkRef() { p->Release(); }
  Sink* operator->() const { return p; }
  Sink* p = new Sink;
};

inline std::u16string Advise(IPortableDevice* d, const SinkRef& s) {
  LPWSTR cookie = nullptr;
  EXPECT_EQ(d->Advise(0, s.p, nullptr, &cookie), S_OK);
  return Take(cookie);
}

}  // namespace kp::wpdsim::test
