#include <platform/com/eventpump.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <platform/com/comguard.h>
#include <platform/com/comobject.h>
#include <platform/com/objbase.h>
#include <platform/win32/thread.h>

namespace kp::com {

namespace {
struct Listener {
  uint64_t order;  // registration order; a listener added again gets a new one
  uint64_t key;
  Ref<IUnknown> sink;
};
}  // namespace

struct EventPump::State {
  explicit State(StopMode m) : mode(m) {}
  const StopMode mode;
  std::mutex lock;
  std::condition_variable work;     // an event was queued, or stopping
  std::condition_variable changed;  // a call or a delivery ended
  std::deque<std::unique_ptr<Event>> queue;
  std::vector<Listener> listeners;
  uint64_t nextOrder = 1;
  bool stopping = false;
  bool delivering = false;  // an event is being handed out
  uint64_t inCall = 0;      // the order of the listener being called, 0 between calls
  std::thread::id thread;
};

// Hands each event to every listener registered, each looked up under the lock just before
// its call, so that a removed listener gets nothing more.
void EventPump::Run(std::shared_ptr<State> state) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  State& st = *state;
  std::unique_lock<std::mutex> hold(st.lock);
  st.thread = std::this_thread::get_id();
  for (;;) {
    st.work.wait(hold, [&] { return st.stopping || !st.queue.empty(); });
    if (st.queue.empty() || (st.stopping && st.mode == StopMode::Discard)) break;
    std::unique_ptr<Event> event = std::move(st.queue.front());
    st.queue.pop_front();
    st.delivering = true;
    uint64_t last = 0;
    for (;;) {
      if (st.stopping && st.mode == StopMode::Discard) break;
      Ref<IUnknown> sink;
      for (const Listener& l : st.listeners)
        if (l.order > last) {
          last = l.order;
          sink = l.sink;
          break;
        }
      if (!sink) break;
      st.inCall = last;
      hold.unlock();
      try {
        event->Deliver(sink.get());
      } catch (...) {
        HResultFromCaughtException("EventPump listener");  // named on the debugger output
      }
      sink = Ref<IUnknown>();
      hold.lock();
      st.inCall = 0;
      st.changed.notify_all();
    }
    hold.unlock();
    event.reset();  // its release may call out
    hold.lock();
    st.delivering = false;
    st.changed.notify_all();
  }
  std::deque<std::unique_ptr<Event>> dropped;
  dropped.swap(st.queue);
  std::vector<Listener> listeners;
  listeners.swap(st.listeners);
  hold.unlock();
  dropped.clear();
  listeners.clear();
  state.reset();
  if (SUCCEEDED(init)) CoUninitialize();
}

EventPump::EventPump(HMODULE owner, StopMode mode) : owner_(owner), state_(std::make_shared<State>(mode)) {}

EventPump::~EventPump() { Stop(); }

HRESULT EventPump::Start() try {
  if (thread_.joinable()) return S_FALSE;
  ModuleThreadHold hold(owner_);
  // The hold is taken before the thread exists and dropped as its last act.
  thread_ = std::thread([state = state_, hold = std::move(hold)]() mutable {
    Run(std::move(state));
    hold.Drop();
  });
  return S_OK;
} KP_COM_CATCH_RETURN()

void EventPump::Stop() {
  std::deque<std::unique_ptr<Event>> dropped;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stopping = true;
    if (state_->mode == StopMode::Discard) dropped.swap(state_->queue);
    state_->work.notify_all();
  }
  dropped.clear();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // inside a callback: the thread ends by itself after it
  else
    thread_.join();
}

HRESULT EventPump::Add(uint64_t key, IUnknown* listener) try {
  if (!listener) return E_POINTER;
  Ref<IUnknown> replaced;
  std::lock_guard<std::mutex> guard(state_->lock);
  State& st = *state_;
  st.listeners.reserve(st.listeners.size() + 1);
  for (auto it = st.listeners.begin(); it != st.listeners.end(); ++it)
    if (it->key == key) {
      replaced = std::move(it->sink);
      st.listeners.erase(it);
      break;
    }
  st.listeners.push_back(Listener{st.nextOrder++, key, Ref<IUnknown>::Share(listener)});
  return S_OK;
} KP_COM_CATCH_RETURN()

bool EventPump::Remove(uint64_t key) {
  Ref<IUnknown> removed;  // released after the lock
  std::unique_lock<std::mutex> hold(state_->lock);
  State& st = *state_;
  uint64_t order = 0;
  for (auto it = st.listeners.begin(); it != st.listeners.end(); ++it)
    if (it->key == key) {
      order = it->order;
      removed = std::move(it->sink);
      st.listeners.erase(it);
      break;
    }
  if (order != 0 && std::this_thread::get_id() != st.thread)
    st.changed.wait(hold, [&] { return st.inCall != order; });
  hold.unlock();
  return order != 0;
}

HRESULT EventPump::Post(std::unique_ptr<Event> event) try {
  // Only an empty queue can have the pump asleep.  It is woken after the lock is let go, so
  // that it does not wake only to wait for the lock, through a state of its own: once the lock
  // is let go, the event may be delivered and its listener may destroy this pump.
  std::shared_ptr<State> wake;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->stopping) return S_FALSE;
    if (state_->queue.empty()) wake = state_;
    state_->queue.push_back(std::move(event));
  }
  if (wake) wake->work.notify_one();
  return S_OK;
} KP_COM_CATCH_RETURN()

bool EventPump::Flush(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(state_->lock);
  State& st = *state_;
  if (std::this_thread::get_id() == st.thread) return st.queue.empty();
  return st.changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return st.queue.empty() && !st.delivering; });
}

bool EventPump::OnPumpThread() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return std::this_thread::get_id() == state_->thread;
}

}  // namespace kp::com
