// The queue and delivery thread behind one event dispatcher: the stand-ins' one event pump
// (platform/com/eventpump.h) with its Deliver stop, so that a dispatcher going away delivers
// what it queued.  The owner may go away on the delivery thread (a listener dropping the last
// reference): the thread then finishes alone.
#pragma once

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/eventpump.h>
#include <platform/zhost/zevent.h>

namespace kp::zhost::detail {

class EventQueue {
 public:
  EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  HRESULT Start() { return pump_.Start(); }
  // Delivers what is queued, then ends the thread: waits for it, or lets it go when called on it.
  void Stop() { pump_.Stop(); }

  // Replaces a listener of the same cookie.
  HRESULT AddListener(DWORD cookie, CComPtr<_IZEvents> sink);
  // A call already on its way to that sink ends before this returns, unless it is the caller.
  void RemoveListener(DWORD cookie) { pump_.Remove(cookie); }
  HRESULT Push(CComVariant event);
  // True when the queue drained (and no delivery ran) within the time.
  bool Flush(DWORD milliseconds) { return pump_.Flush(milliseconds); }

 private:
  kp::com::EventPump pump_;
};

}  // namespace kp::zhost::detail
