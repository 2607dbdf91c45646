#include <platform/win32/callguard.h>
#include <platform/win32/sync.h>

#include "object_names.h"
#include "waitable.h"

namespace kp::win32 {
namespace {

class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  const char* TypeName() const override { return "Event"; }
  bool Ready(DWORD) const override { return signalled_; }
  bool Take(DWORD) override {
    if (!manualReset_) signalled_ = false;  // the one waiter that saw it consumes it
    return false;
  }
  void Set(bool signalled) {
    std::lock_guard lock(Dispatcher().mutex);
    signalled_ = signalled;
    if (signalled) WakeWaiters();
  }

 private:
  const bool manualReset_;
  bool signalled_;  // guarded by the dispatcher mutex
};

BOOL SetState(HANDLE h, bool signalled) {
  auto event = LookupHandleAs<EventObject>(h);
  if (!event) return FailWith(ERROR_INVALID_HANDLE);
  event->Set(signalled);
  return TRUE;
}

}  // namespace
}  // namespace kp::win32

using kp::win32::EventObject;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) try {
  if (!lpName || !*lpName) {
    HANDLE h = kp::win32::InsertHandle(std::make_shared<EventObject>(bManualReset, bInitialState));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  kp::win32::ObjectName name;
  if (!kp::win32::ParseObjectName(lpName, name)) return nullptr;
  return kp::win32::CreateOrOpenNamed<EventObject>(name, [&](bool&) {
    return std::make_shared<EventObject>(bManualReset, bInitialState);
  });
} KP_WIN32_CATCH_RETURN(nullptr)

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) try {
  // Named events are known to this process only.
  return kp::win32::OpenNamed<EventObject>(lpName, [](const kp::win32::ObjectName&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::shared_ptr<EventObject>();
  });
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL SetEvent(HANDLE hEvent) try { return kp::win32::SetState(hEvent, true); } KP_WIN32_CATCH_RETURN(FALSE)
BOOL ResetEvent(HANDLE hEvent) try { return kp::win32::SetState(hEvent, false); } KP_WIN32_CATCH_RETURN(FALSE)
