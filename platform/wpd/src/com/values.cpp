// PortableDeviceValues: an ordered value set; setting a key replaces it in place.
#include <cstring>
#include <mutex>

#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>

#include "objects.h"

namespace kp::wpd {
namespace {

class Values final : public ComObject<IPortableDeviceValues> {
 public:
  ~Values() override { ClearAll(); }

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcelt) override {
    if (!pcelt) return E_POINTER;
    std::lock_guard lock(mu_);
    *pcelt = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) override {
    std::lock_guard lock(mu_);
    if (index >= items_.size()) return E_INVALIDARG;
    if (pValue) {
      PropVariantInit(pValue);
      HRESULT hr = PropVariantCopy(pValue, &items_[index].value);
      if (FAILED(hr)) return hr;
    }
    if (pKey) *pKey = items_[index].key;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* pValue) override {
    if (!pValue) return E_POINTER;
    PROPVARIANT copy;
    PropVariantInit(&copy);
    HRESULT hr = PropVariantCopy(&copy, pValue);
    if (FAILED(hr)) return hr;
    Put(key, copy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pValue) override {
    if (!pValue) return E_POINTER;
    PropVariantInit(pValue);
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    return PropVariantCopy(pValue, &it->value);
  }

  HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY key, LPCWSTR Value) override {
    if (!Value) return E_POINTER;
    PROPVARIANT pv{};
    pv.vt = VT_LPWSTR;
    pv.pwszVal = TaskString(Value);
    if (!pv.pwszVal) return E_OUTOFMEMORY;
    Put(key, pv);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* pValue) override {
    return Get(key, VT_LPWSTR, pValue, [](const PROPVARIANT& v, LPWSTR* out) {
      *out = TaskString(v.pwszVal ? v.pwszVal : u"");
      return *out ? S_OK : E_OUTOFMEMORY;
    });
  }

#define KP_SIMPLE_VALUE(Name, Type, Vt, field)                                              \
  HRESULT STDMETHODCALLTYPE Set##Name##Value(REFPROPERTYKEY key, Type Value) override {     \
    PROPVARIANT pv{};                                                                       \
    pv.vt = Vt;                                                                             \
    pv.field = Value;                                                                       \
    Put(key, pv);                                                                           \
    return S_OK;                                                                            \
  }                                                                                         \
  HRESULT STDMETHODCALLTYPE Get##Name##Value(REFPROPERTYKEY key, Type* pValue) override {   \
    return Get(key, Vt, pValue, [](const PROPVARIANT& v, Type* out) {                       \
      *out = v.field;                                                                       \
      return S_OK;                                                                          \
    });                                                                                     \
  }
  KP_SIMPLE_VALUE(UnsignedInteger, ULONG, VT_UI4, ulVal)
  KP_SIMPLE_VALUE(SignedInteger, LONG, VT_I4, lVal)
  KP_SIMPLE_VALUE(UnsignedLargeInteger, ULONGLONG, VT_UI8, ullVal)
  KP_SIMPLE_VALUE(SignedLargeInteger, LONGLONG, VT_I8, llVal)
  KP_SIMPLE_VALUE(Float, FLOAT, VT_R4, fltVal)
#undef KP_SIMPLE_VALUE

  HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY key, HRESULT Value) override {
    PROPVARIANT pv{};
    pv.vt = VT_ERROR;
    pv.scode = Value;
    Put(key, pv);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY key, HRESULT* pValue) override {
    if (!pValue) return E_POINTER;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
    *pValue = it->value.scode;
    return S_OK;
  }

  // A key is kept as a 20-byte buffer marked as a key, so that GetKeyValue can tell it apart.
  HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY key, REFPROPERTYKEY Value) override {
    PROPVARIANT pv{};
    HRESULT hr = MakeBuffer(reinterpret_cast<const BYTE*>(&Value), sizeof(PROPERTYKEY), pv);
    if (FAILED(hr)) return hr;
    Put(key, pv, true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY key, PROPERTYKEY* pValue) override {
    if (!pValue) return E_POINTER;
    std::lock_guard lock(mu_);
    const Item* it = Find(key);
    if (!it) return E_ELEMENT_NOT_FOUND;
    if (it->value.vt == VT_ERROR && FAILED(it->value.scode)) return it->value.scode;
    if (!it->isKey) return DISP_E_TYPEMISMATCH;
    std::memcpy(pValue, it->value.caub.pElems, sizeof(PROPERTYKEY));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY key, BOOL Value) override {
    PROPVARIANT pv{};
    pv.vt = VT_BOOL;
    pv.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    Put(key, pv);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY key, BOOL* pValue) override {
    return Get(key, VT_BOOL, pValue, [](const PROPVARIANT& v, BOOL* out) {
      *out = v.boolVal != VARIANT_FALSE;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY key, IUnknown* pValue) override {
    return SetUnknown(key, pValue);
  }
  HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY key, IUnknown** ppValue) override {
    return GetUnknown(key, ppValue);
  }

  HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY key, REFGUID Value) override {
    PROPVARIANT pv{};
    pv.vt = VT_CLSID;
    pv.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!pv.puuid) return E_OUTOFMEMORY;
    *pv.puuid = Value;
    Put(key, pv);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY key, GUID* pValue) override {
    return Get(key, VT_CLSID, pValue, [](const PROPVARIANT& v, GUID* out) {
      *out = v.puuid ? *v.puuid : GUID_NULL;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY key, BYTE* pValue, DWORD cbValue) override {
    if (!pValue && cbValue) return E_POINTER;
    PROPVARIANT pv{};
    HRESULT hr = MakeBuffer(pValue, cbValue, pv);
    if (FAILED(hr)) return hr;
    Put(key, pv);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY key, BYTE** ppValue, DWORD* pcbValue) override {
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
  }

#define KP_INTERFACE_VALUE(Itf)                                                                         \
  HRESULT STDMETHODCALLTYPE Set##Itf##Value(REFPROPERTYKEY key, Itf* pValue) override {                 \
    return SetUnknown(key, pValue);                                                                     \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE Get##Itf##Value(REFPROPERTYKEY key, Itf** ppValue) override {               \
    if (!ppValue) return E_POINTER;                                                                     \
    *ppValue = nullptr;                                                                                 \
    Ref<IUnknown> unk;                                                                                  \
    HRESULT hr = GetUnknown(key, unk.put());                                                            \
    if (FAILED(hr)) return hr;                                                                          \
    return SUCCEEDED(unk->QueryInterface(ppValue)) ? S_OK : DISP_E_TYPEMISMATCH;                        \
  }
  KP_INTERFACE_VALUE(IPortableDeviceValues)
  KP_INTERFACE_VALUE(IPortableDevicePropVariantCollection)
  KP_INTERFACE_VALUE(IPortableDeviceKeyCollection)
  KP_INTERFACE_VALUE(IPortableDeviceValuesCollection)
#undef KP_INTERFACE_VALUE

  HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) override {
    std::lock_guard lock(mu_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->key == key) {
        PropVariantClear(&it->value);
        items_.erase(it);
        return S_OK;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clear() override {
    ClearAll();
    return S_OK;
  }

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

}  // namespace kp::wpd
