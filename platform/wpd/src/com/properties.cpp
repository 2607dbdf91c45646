// Object properties: reading (all or some keys), writing and listing them.
#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class Properties final : public ComObject<IPortableDeviceProperties> {
 public:
  explicit Properties(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR pszObjectID, IPortableDeviceKeyCollection** ppKeys) override {
    if (!pszObjectID || !ppKeys) return E_POINTER;
    *ppKeys = nullptr;
    Call c(*s_, "GetSupportedProperties", pszObjectID);
    if (!c.ok()) return c.hr();
    std::vector<PROPERTYKEY> keys;
    HRESULT hr = s_->phone().SupportedProperties(pszObjectID, keys);
    if (FAILED(hr)) return hr;
    auto out = NewKeys(std::move(keys));
    if (!out) return E_OUTOFMEMORY;
    *ppKeys = out.detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR, REFPROPERTYKEY, IPortableDeviceValues**) override {
    return E_NOTIMPL;
  }

  // No keys: every property.  Keys the object lacks come back as VT_ERROR with S_FALSE.
  HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys,
                                      IPortableDeviceValues** ppValues) override {
    if (!pszObjectID || !ppValues) return E_POINTER;
    *ppValues = nullptr;
    std::vector<PROPERTYKEY> keys;
    if (pKeys) {
      HRESULT hr = FromKeys(pKeys, keys);
      if (FAILED(hr)) return hr;
    }
    Call c(*s_, "GetValues", pszObjectID, keys);
    if (!c.ok()) return c.hr();
    wpdsim::PropertyList list;
    HRESULT hr = s_->phone().GetProperties(pszObjectID, pKeys ? &keys : nullptr, list);
    if (FAILED(hr)) return hr;
    Ref<IPortableDeviceValues> out;
    HRESULT made = ToValues(list, out);
    if (FAILED(made)) return made;
    *ppValues = out.detach();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR pszObjectID, IPortableDeviceValues* pValues,
                                      IPortableDeviceValues** ppResults) override {
    if (!pszObjectID || !pValues) return E_POINTER;
    if (ppResults) *ppResults = nullptr;
    wpdsim::PropertyList values;
    HRESULT hr = FromValues(pValues, values);
    if (FAILED(hr)) return hr;
    std::vector<PROPERTYKEY> keys;
    for (const auto& [k, v] : values) keys.push_back(k);
    Call c(*s_, "SetValues", pszObjectID, keys);
    if (!c.ok()) return c.hr();
    if (!s_->canWrite()) return E_ACCESSDENIED;
    wpdsim::PropertyList results;
    hr = s_->phone().SetProperties(pszObjectID, values, results);
    if (FAILED(hr)) return hr;
    bool changed = false;
    for (const auto& [k, v] : results) changed = changed || SUCCEEDED(v.AsError());
    if (changed) s_->open().Broadcast(ObjectEvent(WPD_EVENT_OBJECT_UPDATED, pszObjectID, *s_));
    if (ppResults) {
      Ref<IPortableDeviceValues> out;
      HRESULT made = ToValues(results, out);
      if (FAILED(made)) return made;
      *ppResults = out.detach();
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR, IPortableDeviceKeyCollection*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }  // calls run to their end

 private:
  std::shared_ptr<Session> s_;
};

}  // namespace

HRESULT NewProperties(std::shared_ptr<Session> s, IPortableDeviceProperties** out) {
  return GiveOut(new (std::nothrow) Properties(std::move(s)), out);
}

}  // namespace kp::wpd
