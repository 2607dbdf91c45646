#include "events.h"

#include <platform/zhost/znamespaces.h>

#include "hostutil.h"

namespace mtphost {

void EventQueue::Push(HostEvent e) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(std::move(e));
  changed_.notify_all();
}

void EventQueue::Interrupt() {
  std::lock_guard<std::mutex> hold(lock_);
  ++interrupts_;
  changed_.notify_all();
}

std::optional<HostEvent> EventQueue::Next() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return interrupts_ > 0 || !events_.empty(); });
  if (interrupts_ > 0) {
    --interrupts_;
    return std::nullopt;
  }
  HostEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

HRESULT STDMETHODCALLTYPE CHostEventSink::OnEvent(VARIANT event) {
  if ((event.vt != VT_UNKNOWN && event.vt != VT_DISPATCH) || !event.punkVal) return E_INVALIDARG;
  IZItemPtr item(event.punkVal);
  if (!item || !queue_) return E_INVALIDARG;
  try {
    using kp::zhost::kNsTransferEvent;
    IZPropertiesPtr props = kp::zhost::Properties(item);
    HostEvent e;
    auto number = [&](const char16_t* name) { return PropInteger(props, name, kNsTransferEvent).value_or(0); };
    e.deviceEvent = static_cast<LONG>(number(u"DeviceEvent"));
    e.pnpId = PropText(props, u"PnPID", kNsTransferEvent);
    e.method = static_cast<LONG>(number(u"Method"));
    e.type = static_cast<LONG>(number(u"EventType"));
    e.status = static_cast<LONG>(number(u"ItemStatus"));
    e.errorXml = PropText(props, u"ErrorXML", kNsTransferEvent);
    e.done = static_cast<uint64_t>(number(u"Done"));
    e.total = static_cast<uint64_t>(number(u"Total"));
    e.doneItemCount = static_cast<uint64_t>(number(u"DoneItemCount"));
    e.totalItemCount = static_cast<uint64_t>(number(u"TotalItemCount"));
    e.itemProgress = kp::zhost::HasValue(props, u"TotalItem", kNsTransferEvent);
    e.doneItem = static_cast<uint64_t>(number(u"DoneItem"));
    e.totalItem = static_cast<uint64_t>(number(u"TotalItem"));
    if (IUnknownPtr about = PropObject(props, u"Item", kNsTransferEvent)) e.item = about;
    queue_->Push(std::move(e));
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

Listener::Listener(IUnknown* source, EventQueue& queue) {
  CComPtr<IConnectionPointContainer> container;
  Check(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        "listening for events");
  Check(container->FindConnectionPoint(IID__IZEvents, &point_), "listening for events");
  CComObject<CHostEventSink>* sink = nullptr;
  Check(CComObject<CHostEventSink>::CreateInstance(&sink), "listening for events");
  sink->SetQueue(&queue);
  sink_ = sink;
  Check(point_->Advise(sink_, &cookie_), "listening for events");
}

Listener::~Listener() {
  if (point_ && cookie_) point_->Unadvise(cookie_);
}

}  // namespace mtphost
