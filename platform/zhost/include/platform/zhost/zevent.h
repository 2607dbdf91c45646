// The host's event library ("ZEvent"): the event dispatcher ZEventLib::_ZEventDispatcher and
// the event interface _IZEvents that listeners implement.
//
// IZEventDispatcher (IDispatch-derived; DISPIDs in brackets):
//   AddListener(IUnknown* sink, DWORD cookie) [1]
//       Keeps the sink's _IZEvents under the cookie; from then on every dispatched event
//       reaches it.  E_POINTER for a NULL sink; CONNECT_E_CANNOTCONNECT when the sink has no
//       _IZEvents.  A cookie given again replaces the earlier sink.
//   RemoveListener(DWORD cookie) [2]
//       S_OK, also for an unknown cookie.  When it returns, no delivery to that sink runs or
//       starts (a delivery in progress on another thread is waited for; called from inside
//       the sink's own OnEvent it returns at once).
//   Reserved1..Reserved4, Reserved5, Reserved6: placeholder slots, E_NOTIMPL.
//   DispatchEvent(VARIANT event) [7]
//       Queues the event (VT_UNKNOWN or VT_DISPATCH, a NULL pointer allowed; by reference
//       too) and returns at once; DISP_E_TYPEMISMATCH for any other type.  An IZItem
//       is queued as its own copy (IZItem::Copy with a missing target; a failing copy fails
//       the call), any other object by reference.
//   FlushEvents(VARIANT timeout, VARIANT_BOOL* done) [10]
//       Waits until every queued event was delivered and no delivery runs, at most timeout
//       ms (any integer type; a missing argument - VT_EMPTY or VT_ERROR
//       DISP_E_PARAMNOTFOUND - or a negative value means 10 s); *done tells whether that
//       happened.  On the delivery thread (from inside OnEvent) it does not wait: *done
//       tells whether no other event is queued.  DISP_E_TYPEMISMATCH for a non-integer.
//
// Delivery: one thread per dispatcher calls every listener in turn, in the order events
// were dispatched, through IDispatch::Invoke(DISPID 1, DISPATCH_METHOD) of its _IZEvents
// with the event as the one argument.  A listener that fails (or throws) is skipped for
// that event; the others still get it.  The last Release delivers what is still queued,
// then stops the thread (never joining it from itself).
#pragma once

#include <platform/atl/atldispatch.h>
#include <platform/com/comdef.h>
#include <platform/com/oaidl.h>

struct IZEventDispatcher : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddListener(IUnknown* sink, DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveListener(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE DispatchEvent(VARIANT event) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushEvents(VARIANT timeout, VARIANT_BOOL* done) = 0;

 protected:
  ~IZEventDispatcher() = default;
};
KP_DEFINE_IID(IZEventDispatcher, "8DB0A335-BB6B-46EB-894A-672237B4F848");

// The event interface of the host's event sources.  OnEvent's argument is the event item
// (VT_UNKNOWN or VT_DISPATCH holding an IZItem).
struct _IZEvents : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) = 0;

 protected:
  ~_IZEvents() = default;
};
KP_DEFINE_IID(_IZEvents, "2AFE407D-459D-4668-AA10-D2A567941E34");

namespace ZEventLib {
// Tag type of the dispatcher class, so that __uuidof(ZEventLib::_ZEventDispatcher) works.
struct _ZEventDispatcher;
}  // namespace ZEventLib
KP_DEFINE_GUID(CLSID_ZEventDispatcher, "11525A84-ED3D-4611-818B-3DACBC303A16");
template <>
struct kp::com::UuidTraits<ZEventLib::_ZEventDispatcher> {
  static constexpr GUID value = CLSID_ZEventDispatcher;
};

// "ZEvent" 1.0, embedded in kp_zhost as TYPELIB 3.
KP_DEFINE_GUID(LIBID_ZEventLib, "123759F7-0240-4E84-95B3-388CC587AB38");
inline constexpr UINT kZEventTypeLibResource = 3;

namespace kp::zhost {
inline constexpr DISPID DISPID_OnEvent = 1;
// The time-out of FlushEvents without an argument.
inline constexpr DWORD kDefaultFlushTimeoutMs = 10000;
}  // namespace kp::zhost

// A sink that derives from IDispatchImpl<_IZEvents, ...> answers Invoke(1) with OnEvent.
KP_BEGIN_DISPATCH_MAP(_IZEvents)
KP_DISPATCH_METHOD(1, OnEvent)
KP_END_DISPATCH_MAP()

_COM_SMARTPTR_TYPEDEF(IZEventDispatcher, __uuidof(IZEventDispatcher));
_COM_SMARTPTR_TYPEDEF(_IZEvents, __uuidof(_IZEvents));
