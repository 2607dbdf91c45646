// The one queue-and-thread mechanism of the stand-ins' callbacks (WPD device events, the
// host's event dispatcher).  Its rules:
//
// - Delivery: events go out one at a time in the order posted, each to every listener that is
//   registered when its turn comes, in the order of registration (a listener added again
//   under its key moves to the end).  Listeners are called on the pump's own thread, which is
//   in the multithreaded apartment, and never while the pump holds a lock.
// - Removing a listener: it gets nothing more once Remove was called.  Remove waits for a call
//   to that listener already in progress to return, except on the pump's own thread (a
//   listener removing itself or another one from inside a callback), where it returns at once.
// - A listener that throws: the exception is caught and named on the debugger output; the
//   listener stays registered, and the other listeners still get the event.
// - Stopping: StopMode::Deliver delivers the events already queued first; StopMode::Discard
//   drops them and calls no further listener for the event in progress.  Stop waits for the
//   thread to end, so once it returns no callback runs or starts, except on the pump's own
//   thread (the owner going away inside a callback): then it returns at once, and the thread
//   ends by itself after the callback (delivering what is queued first in Deliver mode),
//   keeping the pump's state alive until then.  Events posted after Stop are dropped.
// - Listeners and events are released on the pump's thread, outside its lock.
// - The thread counts against the owner module (ModuleThreadHold) until it ends, so that the
//   module's DllCanUnloadNow answers S_FALSE and no delivery outlives the module.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include <platform/com/unknwn.h>

namespace kp::com {

class EventPump {
 public:
  enum class StopMode { Deliver, Discard };

  // One event: Deliver is called once for each listener, on the pump's thread.
  class Event {
   public:
    virtual ~Event() = default;
    virtual void Deliver(IUnknown* listener) = 0;
  };

  // owner: the module whose code the listeners' calls run (kp_this_module() of the user).
  KP_COM_API EventPump(HMODULE owner, StopMode mode);
  KP_COM_API ~EventPump();
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Starts the thread; E_OUTOFMEMORY when it cannot be created.  Once only.
  KP_COM_API HRESULT Start();
  KP_COM_API void Stop();

  // Registers listener (AddRef'd) under key, replacing one of the same key.
  KP_COM_API HRESULT Add(uint64_t key, IUnknown* listener);
  // False when no listener has that key.
  KP_COM_API bool Remove(uint64_t key);
  // S_OK, S_FALSE when the pump is stopped (the event is dropped), E_OUTOFMEMORY.
  KP_COM_API HRESULT Post(std::unique_ptr<Event> event);
  // True once every event posted so far has been delivered, false after the time-out.  On the
  // pump's own thread it only tells whether the queue is empty.
  KP_COM_API bool Flush(DWORD milliseconds);
  KP_COM_API bool OnPumpThread() const;

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  HMODULE owner_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kp::com
