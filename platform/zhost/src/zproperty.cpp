// One property as the enumerator of a collection hands it out: a snapshot.
#include <vector>

#include "comhelp.h"
#include "objects.h"

namespace kp::zhost {
namespace {

class ATL_NO_VTABLE CZProperty : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IDispatchImpl<IZProperty, &IID_IZProperty, &LIBID_ZItemsLib> {
 public:
  BEGIN_COM_MAP(CZProperty)
  COM_INTERFACE_ENTRY(IZProperty)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  Property prop;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return AllocBstr(prop.name, name); }
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    ::VariantInit(value);
    return ::VariantCopy(value, &prop.value);
  }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Namespace(BSTR* ns) override { return AllocBstr(prop.ns, ns); }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NamespaceId(LONG* id) override {
    if (!id) return E_POINTER;
    *id = prop.nsId;
    return S_OK;
  }
};

// Elements are copied out with VariantCopy (the interfaces AddRef'd).
struct CopyVariant {
  static HRESULT copy(VARIANT* to, const VARIANT* from) { return ::VariantCopy(to, from); }
  static void init(VARIANT* v) { ::VariantInit(v); }
  static void destroy(VARIANT* v) { ::VariantClear(v); }
};
using CPropertyEnum = CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, CopyVariant, CComMultiThreadModel>;

}  // namespace

HRESULT NewPropertyEnum(std::vector<Property>&& props, IUnknown** out) {
  *out = nullptr;
  struct Items {
    std::vector<VARIANT> v;
    ~Items() {
      for (VARIANT& x : v) ::VariantClear(&x);
    }
  } items;
  items.v.reserve(props.size());
  for (Property& p : props) {
    CComObject<CZProperty>* obj = nullptr;
    HRESULT hr = CComObject<CZProperty>::CreateInstance(&obj);
    if (FAILED(hr)) return hr;
    CComPtr<IZProperty> held(obj);
    obj->prop = std::move(p);
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = held.Detach();
    items.v.push_back(v);
  }
  CComObject<CPropertyEnum>* e = nullptr;
  HRESULT hr = CComObject<CPropertyEnum>::CreateInstance(&e);
  if (FAILED(hr)) return hr;
  CComPtr<IEnumVARIANT> held(e);
  VARIANT* begin = items.v.empty() ? nullptr : items.v.data();
  hr = e->Init(begin, begin ? begin + items.v.size() : nullptr, nullptr, AtlFlagCopy);
  if (FAILED(hr)) return hr;
  *out = held.Detach();
  return S_OK;
}

}  // namespace kp::zhost
