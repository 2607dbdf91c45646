// IZProperties over an ItemState, for the item's property collection and the filter
// element.  T gives ItemState& State() and static const char16_t* ClassName().
#pragma once

#include <platform/zhost/zitems.h>

#include "comhelp.h"
#include "itemstate.h"
#include "objects.h"

namespace kp::zhost {

template <class T>
class ATL_NO_VTABLE PropertiesImpl : public IDispatchImpl<IZProperties, &IID_IZProperties, &LIBID_ZItemsLib> {
 public:
  HRESULT STDMETHODCALLTYPE GetValue(BSTR name, BSTR ns, VARIANT* value) override try {
    if (!value) return E_POINTER;
    ::VariantInit(value);
    return State().Get(Text(name), Text(ns), value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetValue(BSTR name, BSTR ns, VARIANT value) override try {
    return Store(value, Text(name), Text(ns));
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) override try {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    return NewPropertyEnum(State().Properties(), enumerator);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE AddValue(VARIANT value, BSTR name, BSTR ns) override try {
    return Store(value, Text(name), Text(ns));
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE RemoveValue(BSTR name, BSTR ns) override try {
    return State().Remove(Text(name), Text(ns));
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override try {
    if (!count) return E_POINTER;
    *count = State().Count();
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE HasValue(BSTR name, BSTR ns, VARIANT_BOOL* has) override try {
    if (!has) return E_POINTER;
    *has = State().Has(Text(name), Text(ns)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetValueById(BSTR name, LONG nsId, VARIANT* value) override try {
    if (!value) return E_POINTER;
    ::VariantInit(value);
    std::u16string ns;
    return NamespaceUriFromId(nsId, ns) ? State().Get(Text(name), ns, value) : S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetValueById(BSTR name, LONG nsId, VARIANT value) override try {
    std::u16string ns;
    if (!NamespaceUriFromId(nsId, ns)) return UnknownNamespace(nsId);
    return Store(value, Text(name), ns);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE AddValueById(VARIANT value, BSTR name, LONG nsId) override try {
    return SetValueById(name, nsId, value);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE RemoveValueById(BSTR name, LONG nsId) override try {
    std::u16string ns;
    return NamespaceUriFromId(nsId, ns) ? State().Remove(Text(name), ns) : S_FALSE;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE HasValueById(BSTR name, LONG nsId, VARIANT_BOOL* has) override try {
    if (!has) return E_POINTER;
    std::u16string ns;
    *has = NamespaceUriFromId(nsId, ns) && State().Has(Text(name), ns) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } KP_COM_CATCH_RETURN()

 protected:
  ~PropertiesImpl() = default;

 private:
  ItemState& State() { return static_cast<T*>(this)->State(); }

  HRESULT Store(const VARIANT& value, std::u16string_view name, std::u16string_view ns) {
    Property p;
    p.name = name;
    p.ns = ns;
    p.nsId = NamespaceIdFromUri(ns);
    if (p.nsId < 0) return E_OUTOFMEMORY;
    HRESULT hr = ::VariantCopyInd(&p.value, &Deref(value));
    if (FAILED(hr))
      return ReportError(T::ClassName(), IID_IZProperties, hr, u"The value cannot be stored (its type is not legal in a VARIANT).");
    State().Set(std::move(p));
    return S_OK;
  }
  HRESULT UnknownNamespace(LONG nsId) {
    return ReportError(T::ClassName(), IID_IZProperties, E_INVALIDARG,
                       u"No namespace has the id " + std::u16string(Number(nsId)) + u".");
  }
  static std::u16string Number(LONG n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
};

}  // namespace kp::zhost
