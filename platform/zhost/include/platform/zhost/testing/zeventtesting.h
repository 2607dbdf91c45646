// Test control of the event dispatcher stand-in: call records, injected failures and a
// refusing class factory.  Process-wide, for test programs only (never the component).
#pragma once

#include <string>
#include <vector>

#include <platform/atl/atlvariant.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zhostapi.h>

namespace kp::zhost::testing {

enum class DispatcherMethod { AddListener, RemoveListener, DispatchEvent, FlushEvents };

struct DispatcherCall {
  DispatcherMethod method;
  const void* dispatcher;  // which dispatcher object was called
  const void* sink;        // AddListener's sink pointer as passed (identity only)
  DWORD cookie;            // AddListener, RemoveListener
  CComVariant argument;    // DispatchEvent's event, FlushEvents' time-out
};

// Records every call of the four methods from now on (clearing earlier records).
KP_ZHOST_API void StartRecordingDispatcherCalls();
KP_ZHOST_API std::vector<DispatcherCall> RecordedDispatcherCalls();

// Every later call of the method fails with hr before doing anything.  A non-empty
// description becomes the thread's error information (guid IZEventDispatcher); pass an error
// document and kErrorDocumentResult to look like a failing component.
inline constexpr HRESULT kErrorDocumentResult = static_cast<HRESULT>(0x80045D53u);
KP_ZHOST_API void FailDispatcherMethod(DispatcherMethod method, HRESULT hr, std::u16string description = {});

// The class factory fails CreateInstance with hr (S_OK: creates again).
KP_ZHOST_API void RefuseDispatcherCreation(HRESULT hr);
// QueryInterface for IZEventDispatcher answers E_NOINTERFACE (the object is still created).
KP_ZHOST_API void HideDispatcherInterface(bool hide);

// Waits until every delivery thread of every dispatcher has ended (also those that stopped
// themselves after their last reference went on that thread); false after the time-out.
KP_ZHOST_API bool WaitForDeliveryThreads(DWORD milliseconds);

// Back to normal: no records, no failures.
KP_ZHOST_API void ResetDispatcherHooks();

}  // namespace kp::zhost::testing
