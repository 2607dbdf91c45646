#include "objects.h"

#include "comhelp.h"

namespace kp::zhost {
namespace {

HRESULT TakeBstr(BSTR b, std::u16string& out) {
  out.assign(Text(b));
  ::SysFreeString(b);
  return S_OK;
}

}  // namespace

ObjectRef Classify(IUnknown* p) {
  ObjectRef r;
  if (!p) return r;
  if (SUCCEEDED(p->QueryInterface(IID_IZItem, reinterpret_cast<void**>(&r.item))))
    r.kind = ObjectKind::Item;
  else if (SUCCEEDED(p->QueryInterface(IID_IZEnum, reinterpret_cast<void**>(&r.list))))
    r.kind = ObjectKind::List;
  else if (SUCCEEDED(p->QueryInterface(IID_IZProperties, reinterpret_cast<void**>(&r.props))))
    r.kind = ObjectKind::Properties;
  return r;
}

HRESULT ReadProperties(IZProperties* props, std::vector<Property>& out) {
  out.clear();
  CComPtr<IUnknown> unk;
  HRESULT hr = props->get__NewEnum(&unk);
  if (FAILED(hr)) return hr;
  CComPtr<IEnumVARIANT> e;
  hr = unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e));
  if (FAILED(hr)) return hr;
  for (;;) {
    CComVariant v;
    ULONG fetched = 0;
    hr = e->Next(1, &v, &fetched);
    if (FAILED(hr)) return hr;
    if (fetched == 0) return S_OK;
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return E_UNEXPECTED;
    CComPtr<IZProperty> p;
    if (!v.punkVal || FAILED(v.punkVal->QueryInterface(IID_IZProperty, reinterpret_cast<void**>(&p))))
      return E_NOINTERFACE;
    Property prop;
    BSTR b = nullptr;
    if (FAILED(hr = p->get_Name(&b))) return hr;
    TakeBstr(b, prop.name);
    b = nullptr;
    if (FAILED(hr = p->get_Namespace(&b))) return hr;
    TakeBstr(b, prop.ns);
    if (FAILED(hr = p->get_NamespaceId(&prop.nsId))) return hr;
    VARIANT value;
    ::VariantInit(&value);
    if (FAILED(hr = p->get_Value(&value))) return hr;
    prop.value.Attach(&value);
    out.push_back(std::move(prop));
  }
}

HRESULT ReadItem(IZItem* item, ItemContent& out) {
  BSTR b = nullptr;
  HRESULT hr = item->get_ID(&b);
  if (FAILED(hr)) return hr;
  TakeBstr(b, out.id);
  b = nullptr;
  if (FAILED(hr = item->get_Text2(&b))) return hr;
  TakeBstr(b, out.text2);
  CComPtr<IZProperties> props;
  if (FAILED(hr = item->get_Properties(&props))) return hr;
  if (!props) return E_POINTER;
  return ReadProperties(props, out.props);
}

HRESULT ReadList(IZEnum* list, std::vector<CComVariant>& out) {
  out.clear();
  LONG n = 0;
  HRESULT hr = list->get_Count(&n);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < n; ++i) {
    CComVariant index(i);
    VARIANT v;
    ::VariantInit(&v);
    if (FAILED(hr = list->Item(index, &v))) return hr;
    CComVariant held;
    held.Attach(&v);
    out.push_back(std::move(held));
  }
  return S_OK;
}

}  // namespace kp::zhost
