// ZEventLib::_ZEventDispatcher: the COM face over the event queue.
#include <algorithm>
#include <limits>

#include <platform/atl/atlbase.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zitems.h>

#include "classtable.h"
#include "comhelp.h"
#include "dispatcher_hooks.h"
#include "event_queue.h"

KP_BEGIN_DISPATCH_MAP(IZEventDispatcher)
KP_DISPATCH_METHOD(1, AddListener)
KP_DISPATCH_METHOD(2, RemoveListener)
KP_DISPATCH_METHOD(7, DispatchEvent)
KP_DISPATCH_METHOD_VT(10, FlushEvents, VT_BOOL)
KP_END_DISPATCH_MAP()

namespace kp::zhost::detail {
namespace {

using testing::DispatcherMethod;

// The time-out in ms: any integer type; missing or negative means the default.
HRESULT ReadTimeout(const VARIANT& arg, DWORD* ms) {
  const VARIANT& v = kp::atl::dispatch::Deref(arg);
  *ms = kDefaultFlushTimeoutMs;
  if (IsMissing(v)) return S_OK;
  long long value = 0;
  switch (v.vt) {
    case VT_I1: value = v.cVal; break;
    case VT_UI1: value = v.bVal; break;
    case VT_I2: value = v.iVal; break;
    case VT_UI2: value = v.uiVal; break;
    case VT_I4: value = v.lVal; break;
    case VT_UI4: value = v.ulVal; break;
    case VT_INT: value = v.intVal; break;
    case VT_UINT: value = v.uintVal; break;
    case VT_I8: value = v.llVal; break;
    case VT_UI8:
      value = v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                   : static_cast<long long>(v.ullVal);
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (value >= 0) *ms = static_cast<DWORD>(std::min<long long>(value, std::numeric_limits<int32_t>::max()));
  return S_OK;
}

class ATL_NO_VTABLE CZEventDispatcher : public CComObjectRootEx<CComMultiThreadModel>,
                                        public IDispatchImpl<IZEventDispatcher, &IID_IZEventDispatcher, &LIBID_ZEventLib>,
                                        public ISupportErrorInfoImpl<&IID_IZEventDispatcher> {
 public:
  static HRESULT QueryDispatcher(void* self, REFIID, void** ppv, DWORD_PTR) {
    if (DispatcherInterfaceHidden()) return E_NOINTERFACE;
    auto* itf = static_cast<IZEventDispatcher*>(static_cast<CZEventDispatcher*>(self));
    itf->AddRef();
    *ppv = itf;
    return S_OK;
  }

  BEGIN_COM_MAP(CZEventDispatcher)
  COM_INTERFACE_ENTRY2(IDispatch, IZEventDispatcher)
  {&IID_IZEventDispatcher, nullptr, &CZEventDispatcher::QueryDispatcher, 0},
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT FinalConstruct() { return queue_.Start(); }
  void FinalRelease() { queue_.Stop(); }

  HRESULT STDMETHODCALLTYPE AddListener(IUnknown* sink, DWORD cookie) override try {
    if (HRESULT hr = NoteDispatcherCall(DispatcherMethod::AddListener, this, sink, cookie, nullptr); FAILED(hr))
      return hr;
    if (!sink) return E_POINTER;
    CComPtr<_IZEvents> events;
    if (FAILED(sink->QueryInterface(&events)) || !events) return CONNECT_E_CANNOTCONNECT;
    return queue_.AddListener(cookie, std::move(events));
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE RemoveListener(DWORD cookie) override try {
    if (HRESULT hr = NoteDispatcherCall(DispatcherMethod::RemoveListener, this, nullptr, cookie, nullptr); FAILED(hr))
      return hr;
    queue_.RemoveListener(cookie);
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE DispatchEvent(VARIANT event) override try {
    if (HRESULT hr = NoteDispatcherCall(DispatcherMethod::DispatchEvent, this, nullptr, 0, &event); FAILED(hr))
      return hr;
    CComVariant copy;
    HRESULT hr = ::VariantCopyInd(&copy, &event);
    if (FAILED(hr)) return hr;
    if (copy.vt != VT_UNKNOWN && copy.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // The caller may change or reuse its item once we return: an item is queued as a copy of
    // its own; any other object by reference.
    CComPtr<IZItem> item;
    if (copy.punkVal && SUCCEEDED(copy.punkVal->QueryInterface(&item)) && item) {
      VARIANT missing;
      missing.vt = VT_ERROR;
      missing.scode = DISP_E_PARAMNOTFOUND;
      IZItem* own = nullptr;
      if (FAILED(hr = item->Copy(missing, &own))) return hr;
      const VARTYPE vt = copy.vt;
      copy.Clear();
      copy.vt = vt;
      if (vt == VT_DISPATCH)
        copy.pdispVal = own;
      else
        copy.punkVal = own;
    }
    return queue_.Push(std::move(copy));
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE FlushEvents(VARIANT timeout, VARIANT_BOOL* done) override try {
    if (HRESULT hr = NoteDispatcherCall(DispatcherMethod::FlushEvents, this, nullptr, 0, &timeout); FAILED(hr))
      return hr;
    if (!done) return E_POINTER;
    DWORD ms = 0;
    if (HRESULT hr = ReadTimeout(timeout, &ms); FAILED(hr)) return hr;
    *done = queue_.Flush(ms) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }

 private:
  EventQueue queue_;
};

HRESULT WINAPI CreateDispatcher(void* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (HRESULT hr = DispatcherCreationResult(); FAILED(hr)) return hr;
  return CComCreator<CComObject<CZEventDispatcher>>::CreateInstance(nullptr, iid, ppv);
}

ClassRegistration dispatcherClass(CLSID_ZEventDispatcher, &CreateDispatcher);

}  // namespace
}  // namespace kp::zhost::detail
