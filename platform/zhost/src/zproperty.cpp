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

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override try {
    return AllocBstr(prop.name, name);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override try {
    if (!value) return E_POINTER;
    ::VariantInit(value);
    return ::VariantCopy(value, &prop.value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Namespace(BSTR* ns) override try {
    return AllocBstr(prop.ns, ns);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NamespaceId(LONG* id) override try {
    if (!id) return E_POINTER;
    *id = prop.nsId;
    return S_OK;
  } KP_COM_CATCH_RETURN()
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
    IZProperty* obj = nullptr;
    HRESULT hr = NewObject<CZProperty>(&obj, [&](CZProperty& z) { z.prop = std::move(p); });
    if (FAILED(hr)) return hr;
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = obj;
    items.v.push_back(v);
  }
  VARIANT* begin = items.v.empty() ? nullptr : items.v.data();
  HRESULT init = S_OK;
  IEnumVARIANT* e = nullptr;
  HRESULT hr = NewObject<CPropertyEnum>(
      &e, [&](CPropertyEnum& en) { init = en.Init(begin, begin ? begin + items.v.size() : nullptr, nullptr, AtlFlagCopy); });
  if (FAILED(hr)) return hr;
  if (FAILED(init)) {
    e->Release();
    return init;
  }
  *out = e;
  return S_OK;
}

}  // namespace kp::zhost
