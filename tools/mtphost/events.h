// Listening: a sink on an event source's connection point (a transfer object or the
// enumerator) hands every event to one queue, which the main thread reads; the interrupt
// thread (Ctrl-C) wakes the same queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <platform/atl/atlbase.h>
#include <platform/atl/atlcom.h>
#include <platform/atl/atldispatch.h>
#include <platform/com/ocidl.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>

namespace mtphost {

// Values of an event item.
inline constexpr LONG kEventCompleted = 1;
inline constexpr LONG kEventProgress = 2;
inline constexpr LONG kEventError = 3;
inline constexpr LONG kEventAborted = 4;
inline constexpr LONG kEventItemSent = 5;
inline constexpr LONG kEventItemReceived = 6;
inline constexpr LONG kEventItemDeleted = 7;
inline constexpr LONG kItemDone = 1;
inline constexpr LONG kItemFailed = 2;
inline constexpr LONG kItemOnDevice = 4;
inline constexpr LONG kOpSend = 1;
inline constexpr LONG kOpEnum = 2;
inline constexpr LONG kOpFetch = 3;
inline constexpr LONG kOpDelete = 4;

struct HostEvent {
  // Device events ("DeviceEvent" 1 arrival, 2 removal, 3 reset); 0 for the others.
  LONG deviceEvent = 0;
  std::u16string pnpId;
  LONG method = 0;
  LONG type = 0;
  LONG status = 0;
  std::u16string errorXml;
  uint64_t done = 0, total = 0, doneItemCount = 0, totalItemCount = 0;
  bool itemProgress = false;
  uint64_t doneItem = 0, totalItem = 0;
  IZItemPtr item;  // the item the event is about, NULL when none
};

class EventQueue {
 public:
  void Push(HostEvent e);
  // Wakes the reader with an interrupt (Ctrl-C) instead of an event.
  void Interrupt();
  // The next event, or nothing when an interrupt came first (each interrupt is given once).
  std::optional<HostEvent> Next();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<HostEvent> events_;
  int interrupts_ = 0;
};

// The listener object.
class ATL_NO_VTABLE CHostEventSink : public CComObjectRootEx<CComMultiThreadModel>,
                                     public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CHostEventSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  void SetQueue(EventQueue* queue) { queue_ = queue; }
  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override;

 private:
  EventQueue* queue_ = nullptr;
};

// Connected for its lifetime: Advise on construction, Unadvise on destruction.
class Listener {
 public:
  Listener(IUnknown* source, EventQueue& queue);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  CComPtr<IConnectionPoint> point_;
  CComPtr<_IZEvents> sink_;
  DWORD cookie_ = 0;
};

}  // namespace mtphost
