// The sample class's interfaces, shared by the sample library and the tests.
#pragma once

#include <platform/atl/atlbase.h>

struct ISample : IDispatch {
  // Raises OnEvent(value) on every connected sink.
  virtual HRESULT STDMETHODCALLTYPE Fire(LONG value) = 0;
  // "text|n|d|<v as text>|<unk set>", for checking argument conversion.
  virtual HRESULT STDMETHODCALLTYPE Describe(BSTR text, LONG n, DOUBLE d, VARIANT v, IUnknown* unk, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Ready(VARIANT_BOOL* ready) = 0;
  // Fails with error information (E_ACCESSDENIED, "no entry").
  virtual HRESULT STDMETHODCALLTYPE Fail() = 0;

 protected:
  ~ISample() = default;
};
KP_DEFINE_IID(ISample, "8d0e2f4a-61b3-4c5d-9e7f-102132435401");

KP_BEGIN_DISPATCH_MAP(ISample)
KP_DISPATCH_METHOD(1, Fire)
KP_DISPATCH_METHOD(2, Describe)
KP_DISPATCH_PROPGET(3, Name)
KP_DISPATCH_PROPPUT(3, Name)
KP_DISPATCH_PROPGET_VT(4, Ready, VT_BOOL)
KP_DISPATCH_METHOD(5, Fail)
KP_END_DISPATCH_MAP()

// The events: a dispinterface, OnEvent(LONG value) is DISPID 1.
struct _ISampleEvents : IDispatch {
 protected:
  ~_ISampleEvents() = default;
};
KP_DEFINE_IID(_ISampleEvents, "8d0e2f4a-61b3-4c5d-9e7f-102132435402");

KP_DEFINE_GUID(CLSID_Sample, "8d0e2f4a-61b3-4c5d-9e7f-102132435410");
KP_DEFINE_GUID(LIBID_SampleLib, "8d0e2f4a-61b3-4c5d-9e7f-102132435420");
