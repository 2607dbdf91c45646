// The key, PROPVARIANT and value-set collections: elements are copied in and copied out.
#include <mutex>

#include <platform/com/propvariant.h>
#include <platform/wpd/portabledeviceapi.h>

#include "objects.h"

namespace kp::wpd {
namespace {

// What the three collections share: a locked vector and its count, Clear and RemoveAt.
// Drop frees what an element owns, outside the lock.
template <class Itf, class T, void (*Drop)(T&)>
class List : public ComObject<Itf> {
 public:
  ~List() override { Clear(); }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcElems) override {
    if (!pcElems) return E_POINTER;
    std::lock_guard lock(mu_);
    *pcElems = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override {
    std::vector<T> old;
    {
      std::lock_guard lock(mu_);
      old.swap(items_);
    }
    for (auto& i : old) Drop(i);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAt(DWORD dwIndex) override {
    T old{};
    {
      std::lock_guard lock(mu_);
      if (dwIndex >= items_.size()) return E_INVALIDARG;
      old = std::move(items_[dwIndex]);
      items_.erase(items_.begin() + dwIndex);
    }
    Drop(old);
    return S_OK;
  }

 protected:
  std::mutex mu_;
  std::vector<T> items_;
};

template <class T>
void Keep(T&) {}
void ClearPropVariant(PROPVARIANT& pv) { PropVariantClear(&pv); }

class Keys final : public List<IPortableDeviceKeyCollection, PROPERTYKEY, Keep<PROPERTYKEY>> {
 public:
  explicit Keys(std::vector<PROPERTYKEY> k) { items_ = std::move(k); }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, PROPERTYKEY* pKey) override {
    if (!pKey) return E_POINTER;
    std::lock_guard lock(mu_);
    if (dwIndex >= items_.size()) return E_INVALIDARG;
    *pKey = items_[dwIndex];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Add(REFPROPERTYKEY Key) override {
    std::lock_guard lock(mu_);
    items_.push_back(Key);
    return S_OK;
  }
};

class PropVariants final : public List<IPortableDevicePropVariantCollection, PROPVARIANT, ClearPropVariant> {
 public:
  HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, PROPVARIANT* pValue) override {
    if (!pValue) return E_POINTER;
    PropVariantInit(pValue);
    std::lock_guard lock(mu_);
    if (dwIndex >= items_.size()) return E_INVALIDARG;
    return PropVariantCopy(pValue, &items_[dwIndex]);
  }
  HRESULT STDMETHODCALLTYPE Add(const PROPVARIANT* pValue) override {
    if (!pValue) return E_POINTER;
    PROPVARIANT copy;
    PropVariantInit(&copy);
    HRESULT hr = PropVariantCopy(&copy, pValue);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mu_);
    items_.push_back(copy);
    return S_OK;
  }
  // The type of the elements when they all share one, else VT_VARIANT.
  HRESULT STDMETHODCALLTYPE GetType(VARTYPE* pvt) override {
    if (!pvt) return E_POINTER;
    std::lock_guard lock(mu_);
    *pvt = items_.empty() ? VARTYPE{VT_EMPTY} : items_[0].vt;
    for (const auto& i : items_)
      if (i.vt != *pvt) *pvt = VT_VARIANT;
    return S_OK;
  }
  // Only the identity change: the collections this system builds never need a conversion.
  HRESULT STDMETHODCALLTYPE ChangeType(VARTYPE vt) override {
    VARTYPE now = VT_EMPTY;
    GetType(&now);
    return now == vt || now == VT_EMPTY ? S_OK : E_NOTIMPL;
  }
};

// A deep copy of a value set, through its public face (it may be anyone's implementation).
HRESULT CopyValues(IPortableDeviceValues* from, Ref<IPortableDeviceValues>& out) {
  out = NewValues();
  if (!out) return E_OUTOFMEMORY;
  return ForEachValue(from, [&](const PROPERTYKEY& k, const PROPVARIANT& v) { return out->SetValue(k, &v); });
}

class ValuesCollection final
    : public List<IPortableDeviceValuesCollection, Ref<IPortableDeviceValues>, Keep<Ref<IPortableDeviceValues>>> {
 public:
  HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, IPortableDeviceValues** ppValues) override {
    if (!ppValues) return E_POINTER;
    *ppValues = nullptr;
    Ref<IPortableDeviceValues> item;
    {
      std::lock_guard lock(mu_);
      if (dwIndex >= items_.size()) return E_INVALIDARG;
      item = items_[dwIndex];
    }
    Ref<IPortableDeviceValues> copy;
    HRESULT hr = CopyValues(item.get(), copy);
    if (SUCCEEDED(hr)) *ppValues = copy.detach();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Add(IPortableDeviceValues* pValues) override {
    if (!pValues) return E_POINTER;
    Ref<IPortableDeviceValues> copy;
    HRESULT hr = CopyValues(pValues, copy);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mu_);
    items_.push_back(std::move(copy));
    return S_OK;
  }
};

}  // namespace

Ref<IPortableDeviceKeyCollection> NewKeys(std::vector<PROPERTYKEY> keys) {
  return Ref<IPortableDeviceKeyCollection>(new (std::nothrow) Keys(std::move(keys)));
}
Ref<IPortableDevicePropVariantCollection> NewPropVariants() {
  return Ref<IPortableDevicePropVariantCollection>(new (std::nothrow) PropVariants);
}
Ref<IPortableDeviceValuesCollection> NewValuesCollection() {
  return Ref<IPortableDeviceValuesCollection>(new (std::nothrow) ValuesCollection);
}
IUnknown* CreateKeysObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDeviceKeyCollection})) return refused;
  return NewKeys().detach();
}
IUnknown* CreatePropVariantsObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDevicePropVariantCollection})) return refused;
  return NewPropVariants().detach();
}
IUnknown* CreateValuesCollectionObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDeviceValuesCollection})) return refused;
  return NewValuesCollection().detach();
}

}  // namespace kp::wpd
