// CZEventDispatcher<T>: the connection point for the host's event interface _IZEvents, and
// the way events reach the host's listeners.  Every sink that connects is registered with
// the host's event dispatcher (one per owner, created at its first use); every event the
// owner raises is handed to that dispatcher, which delivers it.  The component never calls
// a sink itself.
//
// The owner T derives from CComObjectRootEx (its critical section guards the sink list),
// puts IConnectionPointContainer into its COM map, and names itself for error positions:
//
//   class CZFoo : public ..., public CZEventDispatcher<CZFoo>, ..., public CComObjectRootEx<...> {
//    public:
//     static constexpr char16_t kEventSourceName[] = u"CZFoo";
//     BEGIN_COM_MAP(CZFoo) ... COM_INTERFACE_ENTRY(IConnectionPointContainer) END_COM_MAP()
//   };
#pragma once

#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/klock.h>

#include <platform/atl/atlcom.h>
#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlcp.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/comdef.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>

#include <cstddef>
#include <new>

namespace kp::zevent {

// "CZEventDispatcher<Owner>::Method" built at compile time, for the raising macros.
template <size_t N>
struct FunctionName {
  char16_t text[N]{};
};

template <size_t A, size_t B, size_t C>
constexpr FunctionName<A + B + C - 2> JoinFunctionName(const char16_t (&a)[A], const char16_t (&b)[B],
                                                       const char16_t (&c)[C]) {
  FunctionName<A + B + C - 2> out;
  size_t n = 0;
  for (size_t i = 0; i + 1 < A; ++i) out.text[n++] = a[i];
  for (size_t i = 0; i + 1 < B; ++i) out.text[n++] = b[i];
  for (size_t i = 0; i + 1 < C; ++i) out.text[n++] = c[i];
  return out;
}

}  // namespace kp::zevent

#define KZEVENT_FUNCTION(method)                                                                               \
  static constexpr auto kp_zevent_name_ =                                                                      \
      ::kp::zevent::JoinFunctionName(u"CZEventDispatcher<", T::kEventSourceName, u">::" method);              \
  KCATCH_BEGIN(kp_zevent_name_.text)

template <class T>
class ATL_NO_VTABLE CZEventDispatcher : public IConnectionPointContainerImpl<T>,
                                        public IConnectionPointImpl<T, &IID__IZEvents, CComDynamicUnkArray> {
 public:
  using EventPoint = IConnectionPointImpl<T, &IID__IZEvents, CComDynamicUnkArray>;

  BEGIN_CONNECTION_POINT_MAP(T)
  CONNECTION_POINT_ENTRY(IID__IZEvents)
  END_CONNECTION_POINT_MAP()

  CZEventDispatcher() = default;
  CZEventDispatcher(const CZEventDispatcher&) = delete;
  CZEventDispatcher& operator=(const CZEventDispatcher&) = delete;

  // Connects the sink, then registers it with the host's dispatcher under the new cookie;
  // a failed registration undoes the connection and leaves *pdwCookie 0.  The advise lock
  // keeps a cookie that Unadvise frees from being handed out again before the host's
  // dispatcher has dropped it.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    return Guarded([&]() -> HRESULT {
      CKLockHolder hold(m_lockAdvise);
      const HRESULT hr = EventPoint::Advise(pUnkSink, pdwCookie);
      if (FAILED(hr)) return hr;
      const DWORD cookie = *pdwCookie;
      const HRESULT hrListen = Guarded([&]() -> HRESULT {
        KZEVENT_FUNCTION(u"Advise")
          CComPtr<IZEventDispatcher> spDispatcher = GetEventDispatcher();
          if (!spDispatcher) KTHROW_HR(E_POINTER);
          kp::com::ThrowIfFailed(spDispatcher->AddListener(pUnkSink, cookie), spDispatcher, IID_IZEventDispatcher);
          return S_OK;
        KCATCH_END_RETHROW
      });
      if (FAILED(hrListen)) {
        EventPoint::Unadvise(cookie);
        *pdwCookie = 0;
        return hrListen;
      }
      return hr;
    });
  }

  // Disconnects, then removes the cookie from the host's dispatcher whatever the
  // disconnection answered.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override {
    return Guarded([&]() -> HRESULT {
      CKLockHolder hold(m_lockAdvise);
      const HRESULT hr = EventPoint::Unadvise(dwCookie);
      const HRESULT hrRemove = Guarded([&]() -> HRESULT {
        KZEVENT_FUNCTION(u"Unadvise")
          CComPtr<IZEventDispatcher> spDispatcher = GetEventDispatcher();
          if (!spDispatcher) KTHROW_HR(E_POINTER);
          kp::com::ThrowIfFailed(spDispatcher->RemoveListener(dwCookie), spDispatcher, IID_IZEventDispatcher);
          return S_OK;
        KCATCH_END_RETHROW
      });
      if (FAILED(hr)) return hr;
      return FAILED(hrRemove) ? hrRemove : S_OK;
    });
  }

  // The host's dispatcher, created at the first use and kept; NULL when the created object
  // has no IZEventDispatcher (the next call tries again).
  CComPtr<IZEventDispatcher> GetEventDispatcher() {
    KZEVENT_FUNCTION(u"GetEventDispatcher")
      CKLockHolder hold(m_lockEventDispatcher);
      if (!m_spEventDispatcher) {
        CComPtr<IUnknown> spCreated;
        CKCOMUtils::CreateObject(spCreated, CLSID_ZEventDispatcher, u"ZEventLib::_ZEventDispatcher");
        CComPtr<IZEventDispatcher> spDispatcher;
        const HRESULT hr =
            spCreated->QueryInterface(IID_IZEventDispatcher, reinterpret_cast<void**>(&spDispatcher));
        if (FAILED(hr) && hr != E_NOINTERFACE) KTHROW_HR(hr);
        m_spEventDispatcher = spDispatcher;
      }
      return m_spEventDispatcher;
    KCATCH_END_RETHROW
  }

  // Hands the event item to the host's dispatcher for delivery to every listener.
  void DispatchEvent(IZItem* pEvent) {
    KZEVENT_FUNCTION(u"DispatchEvent")
      CComVariant varEvent;
      varEvent.vt = VT_UNKNOWN;
      varEvent.punkVal = pEvent;
      if (pEvent) pEvent->AddRef();
      CComPtr<IZEventDispatcher> spDispatcher = GetEventDispatcher();
      if (!spDispatcher) KTHROW_HR(E_POINTER);
      kp::com::ThrowIfFailed(spDispatcher->DispatchEvent(varEvent), spDispatcher, IID_IZEventDispatcher);
    KCATCH_END_RETHROW
  }

  // Waits at most timeout ms (-1: the dispatcher's own choice) until every queued event was
  // delivered; true when that happened.
  bool FlushEvents(int timeout) {
    KZEVENT_FUNCTION(u"FlushEvents")
      CComVariant varTimeout;
      if (timeout == -1) {
        varTimeout.vt = VT_ERROR;
        varTimeout.scode = DISP_E_PARAMNOTFOUND;
      } else {
        varTimeout.vt = VT_INT;
        varTimeout.intVal = timeout;
      }
      CComPtr<IZEventDispatcher> spDispatcher = GetEventDispatcher();
      if (!spDispatcher) KTHROW_HR(E_POINTER);
      VARIANT_BOOL done = VARIANT_FALSE;
      kp::com::ThrowIfFailed(spDispatcher->FlushEvents(varTimeout, &done), spDispatcher, IID_IZEventDispatcher);
      return done != VARIANT_FALSE;
    KCATCH_END_RETHROW
  }

 protected:
  ~CZEventDispatcher() = default;

  CComPtr<IZEventDispatcher> m_spEventDispatcher;

 private:
  // The HRESULT of a step that may throw: an error document's, never a success.
  template <class F>
  static HRESULT Guarded(F&& step) noexcept {
    try {
      return step();
    } catch (const CKException& e) {
      return e.GetFailureHRESULT();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

  // Around every change of the sink list together with its dispatcher call.
  CKCOMLock m_lockAdvise;
  // The one-time creation of the dispatcher.
  CKCOMLock m_lockEventDispatcher;
};

#undef KZEVENT_FUNCTION
