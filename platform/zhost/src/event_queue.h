// The queue and delivery thread behind one event dispatcher.  The thread shares its state
// with the owner, so the owner may go away on that thread (a listener dropping the last
// reference): the thread then finishes alone and frees the state itself.
#pragma once

#include <memory>
#include <thread>

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlvariant.h>
#include <platform/zhost/zevent.h>

namespace kp::zhost::detail {

struct DeliveryState;

class EventQueue {
 public:
  EventQueue() = default;
  ~EventQueue() { Stop(); }
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  HRESULT Start();
  // Delivers what is queued, then ends the thread: joins it, or detaches it when called on it.
  void Stop();

  // Replaces a listener of the same cookie.
  HRESULT AddListener(DWORD cookie, CComPtr<_IZEvents> sink);
  void RemoveListener(DWORD cookie);
  HRESULT Push(CComVariant event);
  // True when the queue drained (and no delivery ran) within the time.
  bool Flush(DWORD milliseconds);

 private:
  std::shared_ptr<DeliveryState> state_;
  std::thread thread_;
};

}  // namespace kp::zhost::detail
