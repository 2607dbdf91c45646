// The sample class: a dual interface, error information and one connection point.
#pragma once

#include <string>

#include <platform/win32/format.h>

#include "sample.h"

template <const GUID* plibid>
class CSampleT : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CSampleT<plibid>, &CLSID_Sample>,
                 public IDispatchImpl<ISample, &IID_ISample, plibid>,
                 public ISupportErrorInfoImpl<&IID_ISample>,
                 public IConnectionPointContainerImpl<CSampleT<plibid>>,
                 public IConnectionPointImpl<CSampleT<plibid>, &IID__ISampleEvents> {
 public:
  using Events = IConnectionPointImpl<CSampleT<plibid>, &IID__ISampleEvents>;
  DECLARE_REGISTRY_RESOURCEID(102)
  BEGIN_COM_MAP(CSampleT)
  COM_INTERFACE_ENTRY(ISample)
  COM_INTERFACE_ENTRY2(IDispatch, ISample)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CSampleT)
  CONNECTION_POINT_ENTRY(IID__ISampleEvents)
  END_CONNECTION_POINT_MAP()

  HRESULT STDMETHODCALLTYPE Fire(LONG value) override {
    for (int i = 0; i < Events::m_vec.GetSize(); ++i) {
      this->Lock();
      CComPtr<IUnknown> sink = Events::m_vec.GetAt(i);
      this->Unlock();
      if (!sink) continue;
      CComVariant arg(value);
      DISPPARAMS params{&arg, nullptr, 1, 0};
      static_cast<IDispatch*>(sink.p)->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Describe(BSTR text, LONG n, DOUBLE d, VARIANT v, IUnknown* unk, BSTR* result) override {
    CComVariant asText;
    if (FAILED(asText.ChangeType(VT_BSTR, &v))) return E_INVALIDARG;
    std::u16string out = kp::Format(u"%s|%d|%g|%s|%s", text ? text : u"", n, d, asText.bstrVal ? asText.bstrVal : u"",
                                    unk ? u"unk" : u"null");
    *result = SysAllocString(out.c_str());
    return *result ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return m_name.CopyTo(name); }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { return m_name.AssignBSTR(name); }
  HRESULT STDMETHODCALLTYPE get_Ready(VARIANT_BOOL* ready) override {
    *ready = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Fail() override { return this->Error(u"no entry", IID_ISample, E_ACCESSDENIED); }

 private:
  CComBSTR m_name{u"sample"};
};
