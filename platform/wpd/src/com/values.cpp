// PortableDeviceValues: an ordered value set; setting a key replaces it in place.
#include <cstring>
#include <mutex>

#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>

#include "objects.h"

namespace kp::wpd {
namespace {

class Values final : public com::Object<IPortableDeviceValues> {
 public:
  ~Values() override { ClearAll(); }

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcelt) override try {
    if (!pcelt) return E_POINTER;
    std::lock_guard lock(mu_);
    *pcelt = static_cast<DWORD>(items_.size());
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) override try {
    std::lock_guard lock(mu_);
    if (index >= items_.size()) return E_INVALIDARG;
    if (pValue) {
      PropVariantInit(pValue);
      HRESULT hr = PropVariantCopy(pValue, &items_[index].value);
      if (FAILED(hr)) return hr;
    }
    if (pKey) *pKey = items_[index].key;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* pValue) override try {
    if (!pValue) return E_POINTER;
    PROPVARIANT copy;
    PropVariantInit(&copy);
    HRESULT hr = PropVariantCopy(&copy, pValue);
    if (FAILED(hr)) return hr;
    Put(key, copy);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pValue) override try {
    if (!pValue) return E_POINTER;
    PropVariantInit(pValue);
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    return PropVariantCopy(pValue, &it->value);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY key, LPCWSTR Value) override try {
    if (!Value) return E_POINTER;
    PROPVARIANT pv{};
    pv.vt = VT_LPWSTR;
    pv.pwszVal = TaskString(Value);
    if (!pv.pwszVal) return E_OUTOFMEMORY;
    Put(key, pv);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* pValue) override try {
    return Get(key, VT_LPWSTR, pValue, [](const PROPVARIANT& v, LPWSTR* out) {
      *out = TaskString(v.pwszVal ? v.pwszVal : u"");
      return *out ? S_OK : E_OUTOFMEMORY;
    });
  } KP_COM_CATCH_RETURN()

#define KP_SIMPLE_VALUE(Name, Type, Vt, field)                                                      \
  HRESULT STDMETHODCALLTYPE Set##Name##Value(REFPROPERTYKEY key, Type Value) override try {         \
    PROPVARIANT pv{};                                                                               \
    pv.vt = Vt;                                                                                     \
    pv.field = Value;                                                                               \
    Put(key, pv);                                                                                   \
    return S_OK;                                                                                    \
  } KP_COM_CATCH_RETURN()                                                                           \
  HRESULT STDMETHODCALLTYPE Get##Name##Value(REFPROPERTYKEY key, Type* pValue) override try {       \
    return Get(key, Vt, pValue, [](const PROPVARIANT& v, Type* out) {                               \
      *out = v.field;                                                                               \
      return S_OK;                                                                                  \
    });                                                                                             \
  } KP_COM_CATCH_RETURN()
  KP_SIMPLE_VALUE(UnsignedInteger, ULONG, VT_UI4, ulVal)
  KP_SIMPLE_VALUE(SignedInteger, LONG, VT_I4, lVal)
  KP_SIMPLE_VALUE(UnsignedLargeInteger, ULONGLONG, VT_UI8, ullVal)
  KP_SIMPLE_VALUE(SignedLargeInteger, LONGLONG, VT_I8, llVal)
  KP_SIMPLE_VALUE(Float, FLOAT, VT_R4, fltVal)
#undef KP_SIMPLE_VALUE

  HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY key, HRESULT Value) override try {
    PROPVARIANT pv{};
    pv.vt = VT_ERROR;
    pv.scode = Value;
    Put(key, pv);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY key, HRESULT* pValue) override try {
    if (!pValue) return E_POINTER;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
    *pValue = it->value.scode;
    return S_OK;
  } KP_COM_CATCH_RETURN()

  // A key is kept as a 20-byte buffer marked as a key, so that GetKeyValue can tell it apart.
  HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY key, REFPROPERTYKEY Value) override try {
    PROPVARIANT pv{};
    HRESULT hr = MakeBuffer(reinterpret_cast<const BYTE*>(&Value), sizeof(PROPERTYKEY), pv);
    if (FAILED(hr)) return hr;
    Put(key, pv, true);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY key, PROPERTYKEY* pValue) override try {
    if (!pValue) return E_POINTER;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt == VT_ERROR && FAILED(it->value.scode)) return it->value.scode;
    if (!it->isKey) return DISP_E_TYPEMISMATCH;
    std::memcpy(pValue, it->value.caub.pElems, sizeof(PROPERTYKEY));
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY key, BOOL Value) override try {
    PROPVARIANT pv{};
    pv.vt = VT_BOOL;
    pv.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    Put(key, pv);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY key, BOOL* pValue) override try {
    return Get(key, VT_BOOL, pValue, [](const PROPVARIANT& v, BOOL* out) {
      *out = v.boolVal != VARIANT_FALSE;
      return S_OK;
    });
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY key, IUnknown* pValue) override try {
    return SetUnknown(key, pValue);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY key, IUnknown** ppValue) override try {
    return GetUnknown(key, ppValue);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY key, REFGUID Value) override try {
    PROPVARIANT pv{};
    pv.vt = VT_CLSID;
    pv.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!pv.puuid) return E_OUTOFMEMORY;
    *pv.puuid = Value;
    Put(key, pv);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY key, GUID* pValue) override try {
    return Get(key, VT_CLSID, pValue, [](const PROPVARIANT& v, GUID* out) {
      *out = v.puuid ? *v.puuid : GUID_NULL;
      return S_OK;
    });
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY key, BYTE* pValue, DWORD cbValue) override try {
    if (!pValue && cbValue) return E_POINTER;
    PROPVARIANT pv{};
    HRESULT hr = MakeBuffer(pValue, cbValue, pv);
    if (FAILED(hr)) return hr;
    Put(key, pv);
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY key, BYTE** ppValue, DWORD* pcbValue) override try {
    if (!ppValue || !pcbValue) return E_POINTER;
    *ppValue = nullptr;
    *pcbValue = 0;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt == VT_ERROR && FAILED(it->value.scode)) return it->value.scode;
    if (it->value.vt != (VT_VECTOR | VT_UI1) || it->isKey) return DISP_E_TYPEMISMATCH;
    ULONG n = it->value.caub.cElems;
    BYTE* copy = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
    if (!copy) return E_OUTOFMEMORY;
    if (n) std::memcpy(copy, it->value.caub.pElems, n);
    *ppValue = copy;
    *pcbValue = n;
    return S_OK;
  } KP_COM_CATCH_RETURN()

#define KP_INTERFACE_VALUE(Itf)                                                                         \
  HRESULT STDMETHODCALLTYPE Set##Itf##Value(REFPROPERTYKEY key, Itf* pValue) override try {             \
    return SetUnknown(key, pValue);                                                                     \
  } KP_COM_CATCH_RETURN()                                                                               \
  HRESULT STDMETHODCALLTYPE Get##Itf##Value(REFPROPERTYKEY key, Itf** ppValue) override try {           \
    if (!ppValue) return E_POINTER;                                                                     \
    *ppValue = nullptr;                                                                                 \
    Ref<IUnknown> unk;                                                                                  \
    HRESULT hr = GetUnknown(key, unk.put());                                                            \
    if (FAILED(hr)) return hr;                                                                          \
    return SUCCEEDED(unk->QueryInterface(ppValue)) ? S_OK : DISP_E_TYPEMISMATCH;                        \
  } KP_COM_CATCH_RETURN()
  KP_INTERFACE_VALUE(IPortableDeviceValues)
  KP_INTERFACE_VALUE(IPortableDevicePropVariantCollection)
  KP_INTERFACE_VALUE(IPortableDeviceKeyCollection)
  KP_INTERFACE_VALUE(IPortableDeviceValuesCollection)
#undef KP_INTERFACE_VALUE

  HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) override try {
    std::lock_guard lock(mu_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->key == key) {
        PropVariantClear(&it->value);
        items_.erase(it);
        return S_OK;
      }
    }
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clear() override try {
    ClearAll();
    return S_OK;
  } KP_COM_CATCH_RETURN()

  // For the stand-in's own conversions: takes the value over without copying it.
  void Reserve(size_t n) {
    std::lock_guard lock(mu_);
    items_.reserve(n);
  }
  void Adopt(const PROPERTYKEY& key, PROPVARIANT& value) { Put(key, value); }

 private:
  struct Item {
    PROPERTYKEY key;
    PROPVARIANT value;
    bool isKey = false;
  };

  const Item* Find(const PROPERTYKEY& key) const {
    for (const auto& i : items_)
      if (i.key == key) return &i;
    return nullptr;
  }
  // Takes ownership of value.
  void Put(const PROPERTYKEY& key, PROPVARIANT& value, bool isKey = false) {
    PROPVARIANT old;
    PropVariantInit(&old);
    {
      std::lock_guard lock(mu_);
      Item* found = const_cast<Item*>(Find(key));
      if (found) {
        old = found->value;
        found->value = value;
        found->isKey = isKey;
      } else {
        items_.push_back({key, value, isKey});
      }
    }
    PropVariantClear(&old);  // may release an interface: outside the lock
  }
  template <class T, class Fn>
  HRESULT Get(const PROPERTYKEY& key, VARTYPE vt, T* out, Fn read) {
    if (!out) return E_POINTER;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt == VT_ERROR && FAILED(it->value.scode)) return it->value.scode;
    if (it->value.vt != vt) return DISP_E_TYPEMISMATCH;
    return read(it->value, out);
  }
  static HRESULT MakeBuffer(const BYTE* data, DWORD size, PROPVARIANT& pv) {
    pv.vt = VT_VECTOR | VT_UI1;
    pv.caub.cElems = size;
    pv.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(size ? size : 1));
    if (!pv.caub.pElems) return E_OUTOFMEMORY;
    if (size) std::memcpy(pv.caub.pElems, data, size);
    return S_OK;
  }
  HRESULT SetUnknown(const PROPERTYKEY& key, IUnknown* p) {
    PROPVARIANT pv{};
    pv.vt = VT_UNKNOWN;
    pv.punkVal = p;
    if (p) p->AddRef();
    Put(key, pv);
    return S_OK;
  }
  HRESULT GetUnknown(const PROPERTYKEY& key, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt == VT_ERROR && FAILED(it->value.scode)) return it->value.scode;
    if (it->value.vt != VT_UNKNOWN || !it->value.punkVal) return DISP_E_TYPEMISMATCH;
    *out = it->value.punkVal;
    (*out)->AddRef();
    return S_OK;
  }
  void ClearAll() {
    std::vector<Item> old;
    {
      std::lock_guard lock(mu_);
      old.swap(items_);
    }
    for (auto& i : old) PropVariantClear(&i.value);
  }

  mutable std::mutex mu_;
  std::vector<Item> items_;
};

}  // namespace

IUnknown* CreateValuesObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDeviceValues})) return refused;
  return static_cast<IPortableDeviceValues*>(new (std::nothrow) Values);
}
Ref<IPortableDeviceValues> NewValues() { return Ref<IPortableDeviceValues>(new (std::nothrow) Values); }

// Every property read of every object passes here: each converted value is handed to the set
// as it is, not copied once more through SetValue.
HRESULT ToValues(const wpdsim::PropertyList& list, Ref<IPortableDeviceValues>& out) {
  Values* values = new (std::nothrow) Values;
  out = Ref<IPortableDeviceValues>(values);
  if (!out) return E_OUTOFMEMORY;
  values->Reserve(list.size());
  for (const auto& [k, v] : list) {
    PROPVARIANT pv;
    const HRESULT hr = ToPropVariant(v, pv);
    if (FAILED(hr)) {
      PropVariantClear(&pv);
      return hr;
    }
    values->Adopt(k, pv);
  }
  return S_OK;
}

}  // namespace kp::wpd
