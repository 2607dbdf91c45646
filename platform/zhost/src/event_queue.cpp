#include "event_queue.h"

#include <platform/com/comguard.h>
#include <platform/com/errorinfo.h>
#include <platform/win32/module.h>

namespace kp::zhost::detail {
namespace {

// One event: OnEvent(item) on every listener, the [in] argument staying the queue's.
class DispatchedEvent final : public kp::com::EventPump::Event {
 public:
  explicit DispatchedEvent(CComVariant event) : event_(std::move(event)) {}

  void Deliver(IUnknown* listener) override {
    auto* sink = static_cast<_IZEvents*>(listener);
    VARIANT arg = event_;  // a borrowed view
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    // A listener's failure is its own; the others still get the event.
    sink->Invoke(DISPID_OnEvent, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, &argErr);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    ::SetErrorInfo(0, nullptr);
  }

 private:
  CComVariant event_;
};

}  // namespace

EventQueue::EventQueue() : pump_(kp_this_module(), kp::com::EventPump::StopMode::Deliver) {}

HRESULT EventQueue::AddListener(DWORD cookie, CComPtr<_IZEvents> sink) {
  return pump_.Add(cookie, static_cast<IUnknown*>(sink.p));
}

HRESULT EventQueue::Push(CComVariant event) try {
  return pump_.Post(std::make_unique<DispatchedEvent>(std::move(event)));
} KP_COM_CATCH_RETURN()

}  // namespace kp::zhost::detail
