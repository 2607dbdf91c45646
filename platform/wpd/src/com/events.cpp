// Event delivery: one thread per opened device, callbacks called without any lock held.
#include <atomic>
#include <string>

#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

#include "objects.h"
#include "session.h"

namespace kp::wpd {

EventQueue::~EventQueue() { Stop(); }

void EventQueue::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || stop_) return;
  // The thread keeps the queue alive, so that a callback may release the device it came from.
  thread_ = std::thread([self = shared_from_this()] { self->Run(); });
}

void EventQueue::Stop() {
  std::thread t;
  std::vector<std::pair<std::u16string, Ref<IPortableDeviceEventCallback>>> sinks;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    queue_.clear();
    sinks.swap(sinks_);
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    t.detach();  // called from a callback: the thread ends when the callback returns
  else
    t.join();
}

void EventQueue::Post(wpdsim::PropertyList params) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    queue_.push_back(std::move(params));
  }
  cv_.notify_all();
}

HRESULT EventQueue::Advise(IPortableDeviceEventCallback* cb, std::u16string& cookie) {
  static std::atomic<uint64_t> next{1};
  cookie = u"{KPWPD-EVENT-" + kp::Utf8ToUtf16Lossy(std::to_string(next++)) + u"}";
  std::lock_guard lock(mu_);
  if (stop_) return E_WPD_DEVICE_NOT_OPEN;
  sinks_.emplace_back(cookie, Ref<IPortableDeviceEventCallback>::Share(cb));
  return S_OK;
}

HRESULT EventQueue::Unadvise(std::u16string_view cookie) {
  Ref<IPortableDeviceEventCallback> dropped;  // released after the lock
  std::lock_guard lock(mu_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      dropped = std::move(it->second);
      sinks_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

void EventQueue::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    wpdsim::PropertyList params = std::move(queue_.front());
    queue_.pop_front();
    std::vector<std::u16string> cookies;
    for (const auto& [c, cb] : sinks_) cookies.push_back(c);
    lock.unlock();
    Ref<IPortableDeviceValues> values;
    bool built = SUCCEEDED(ToValues(params, values));
    for (const auto& c : cookies) {
      Ref<IPortableDeviceEventCallback> cb;
      {
        // A sink unadvised meanwhile (maybe by the previous callback) is skipped.
        std::lock_guard again(mu_);
        if (stop_) break;
        for (const auto& [k, s] : sinks_)
          if (k == c) cb = s;
      }
      if (cb && built) cb->OnEvent(values.get());
    }
    values = {};
    lock.lock();
  }
}

}  // namespace kp::wpd
