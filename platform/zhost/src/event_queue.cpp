#include "event_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <platform/com/errorinfo.h>
#include <platform/com/objbase.h>

#include "dispatcher_hooks.h"

namespace kp::zhost::detail {

struct Listener {
  uint64_t id;  // order of registration; a replaced cookie gets a new one
  DWORD cookie;
  CComPtr<_IZEvents> sink;
};

struct DeliveryState {
  std::mutex lock;
  std::condition_variable work;     // an event was queued, or stopping
  std::condition_variable changed;  // a delivery ended
  std::deque<CComVariant> queue;
  std::vector<Listener> listeners;
  uint64_t nextId = 1;
  bool stopping = false;
  bool idle = false;          // the delivery thread waits for work: only then is it woken
  bool delivering = false;    // an event was taken from the queue and is being handed out
  uint64_t inCall = 0;        // the listener being called, 0 between calls
  std::thread::id thread;
};

namespace {

void CallListener(_IZEvents* sink, const VARIANT& event) {
  VARIANT arg = event;  // a borrowed view: [in] arguments stay the caller's
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXCEPINFO info{};
  UINT argErr = 0;
  try {
    sink->Invoke(DISPID_OnEvent, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, &argErr);
  } catch (...) {
    // A listener's failure is its own; the others still get the event.
  }
  ::SysFreeString(info.bstrSource);
  ::SysFreeString(info.bstrDescription);
  ::SysFreeString(info.bstrHelpFile);
  ::SetErrorInfo(0, nullptr);
}

// Hands one event to every listener registered, in registration order, each checked under
// the lock just before its call so that a removed listener gets nothing more.
void Deliver(DeliveryState& st, std::unique_lock<std::mutex>& hold, const VARIANT& event) {
  uint64_t last = 0;
  for (;;) {
    CComPtr<_IZEvents> sink;
    for (const Listener& l : st.listeners)
      if (l.id > last) {
        last = l.id;
        sink = l.sink;
        break;
      }
    if (!sink) return;
    st.inCall = last;
    hold.unlock();
    CallListener(sink, event);
    sink.Release();
    hold.lock();
    st.inCall = 0;
    st.changed.notify_all();
  }
}

void Run(std::shared_ptr<DeliveryState> state) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    DeliveryState& st = *state;
    std::unique_lock<std::mutex> hold(st.lock);
    for (;;) {
      if (!st.stopping && st.queue.empty()) {
        st.idle = true;
        st.work.wait(hold, [&] { return st.stopping || !st.queue.empty(); });
        st.idle = false;
      }
      if (st.queue.empty()) break;  // stopping, and everything delivered
      CComVariant event = std::move(st.queue.front());
      st.queue.pop_front();
      st.delivering = true;
      Deliver(st, hold, event);
      hold.unlock();
      event.Clear();  // the item's release may call out
      hold.lock();
      st.delivering = false;
      st.changed.notify_all();
    }
    std::vector<Listener> listeners;
    listeners.swap(st.listeners);
    hold.unlock();
  }
  state.reset();
  if (SUCCEEDED(init)) CoUninitialize();
  NoteDeliveryThreadEnd();
}

}  // namespace

HRESULT EventQueue::Start() {
  try {
    state_ = std::make_shared<DeliveryState>();
    NoteDeliveryThreadStart();
    try {
      thread_ = std::thread(Run, state_);
    } catch (...) {
      NoteDeliveryThreadEnd();
      throw;
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->thread = thread_.get_id();
  } catch (...) {
    state_.reset();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void EventQueue::Stop() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
    state_->work.notify_all();
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // our own last reference went on the delivery thread
    else
      thread_.join();
  }
  state_.reset();
}

HRESULT EventQueue::AddListener(DWORD cookie, CComPtr<_IZEvents> sink) {
  DeliveryState& st = *state_;
  CComPtr<_IZEvents> replaced;
  try {
    std::lock_guard<std::mutex> hold(st.lock);
    st.listeners.reserve(st.listeners.size() + 1);
    for (auto it = st.listeners.begin(); it != st.listeners.end(); ++it)
      if (it->cookie == cookie) {
        replaced = std::move(it->sink);
        st.listeners.erase(it);
        break;
      }
    st.listeners.push_back(Listener{st.nextId++, cookie, std::move(sink)});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void EventQueue::RemoveListener(DWORD cookie) {
  DeliveryState& st = *state_;
  CComPtr<_IZEvents> removed;
  std::unique_lock<std::mutex> hold(st.lock);
  uint64_t id = 0;
  for (auto it = st.listeners.begin(); it != st.listeners.end(); ++it)
    if (it->cookie == cookie) {
      id = it->id;
      removed = std::move(it->sink);
      st.listeners.erase(it);
      break;
    }
  // A call already on its way to that sink ends before we return, unless it is our caller.
  if (id != 0 && std::this_thread::get_id() != st.thread) st.changed.wait(hold, [&] { return st.inCall != id; });
  hold.unlock();
}

HRESULT EventQueue::Push(CComVariant event) {
  DeliveryState& st = *state_;
  bool wake = false;
  try {
    std::lock_guard<std::mutex> hold(st.lock);
    st.queue.push_back(std::move(event));
    wake = st.idle;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A thread that is delivering finds the event itself; waking it for every event, with the
  // lock still held, cost the dispatching thread more than building the event.
  if (wake) st.work.notify_one();
  return S_OK;
}

bool EventQueue::Flush(DWORD milliseconds) {
  DeliveryState& st = *state_;
  std::unique_lock<std::mutex> hold(st.lock);
  if (std::this_thread::get_id() == st.thread) return st.queue.empty();
  return st.changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return st.queue.empty() && !st.delivering; });
}

}  // namespace kp::zhost::detail
