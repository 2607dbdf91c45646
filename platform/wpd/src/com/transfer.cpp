// Resources of objects: which they have, their attributes, and streams to read them.
#include <platform/com/objidl.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class Resources final : public ComObject<IPortableDeviceResources> {
 public:
  explicit Resources(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR pszObjectID, IPortableDeviceKeyCollection** ppKeys) override {
    if (!pszObjectID || !ppKeys) return E_POINTER;
    *ppKeys = nullptr;
    Call c(*s_, "GetSupportedResources", pszObjectID);
    if (!c.ok()) return c.hr();
    std::vector<PROPERTYKEY> keys;
    HRESULT hr = s_->phone().Resources(pszObjectID, keys);
    if (FAILED(hr)) return hr;
    auto out = NewKeys(std::move(keys));
    if (!out) return E_OUTOFMEMORY;
    *ppKeys = out.detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR pszObjectID, REFPROPERTYKEY Key,
                                                  IPortableDeviceValues** ppAttributes) override {
    if (!pszObjectID || !ppAttributes) return E_POINTER;
    *ppAttributes = nullptr;
    Call c(*s_, "GetResourceAttributes", pszObjectID, std::span<const PROPERTYKEY>(&Key, 1));
    if (!c.ok()) return c.hr();
    uint64_t size = 0;
    HRESULT hr = s_->phone().ResourceSize(pszObjectID, Key, size);
    if (FAILED(hr)) return hr;
    DWORD optimal = s_->phone().Faults().OptimalTransferSize();
    bool canRead = true;
    if (auto forced = s_->phone().Faults().ResourceAttributes(pszObjectID, Key)) {
      canRead = forced->canRead.value_or(canRead);
      size = forced->totalSize.value_or(size);
    }
    Ref<IPortableDeviceValues> out;
    hr = ToValues({{WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, wpdsim::Value::UI8(size)},
                   {WPD_RESOURCE_ATTRIBUTE_CAN_READ, wpdsim::Value::Bool(canRead)},
                   {WPD_RESOURCE_ATTRIBUTE_CAN_WRITE, wpdsim::Value::Bool(false)},
                   {WPD_RESOURCE_ATTRIBUTE_CAN_DELETE, wpdsim::Value::Bool(false)},
                   {WPD_RESOURCE_ATTRIBUTE_OPTIMAL_READ_BUFFER_SIZE, wpdsim::Value::UI4(optimal)},
                   {WPD_RESOURCE_ATTRIBUTE_OPTIMAL_WRITE_BUFFER_SIZE, wpdsim::Value::UI4(optimal)}},
                  out);
    if (FAILED(hr)) return hr;
    *ppAttributes = out.detach();
    return S_OK;
  }

  // Resources are read-only here: a mode asking for writing is refused.
  HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR pszObjectID, REFPROPERTYKEY Key, DWORD dwMode,
                                      DWORD* pdwOptimalBufferSize, IStream** ppStream) override {
    if (!pszObjectID || !ppStream) return E_POINTER;
    *ppStream = nullptr;
    Call c(*s_, "GetStream", pszObjectID, std::span<const PROPERTYKEY>(&Key, 1));
    if (!c.ok()) return c.hr();
    if (dwMode & (STGM_WRITE | STGM_READWRITE)) return STG_E_ACCESSDENIED;
    uint64_t size = 0;
    HRESULT hr = s_->phone().ResourceSize(pszObjectID, Key, size);
    if (FAILED(hr)) return hr;
    hr = NewReadStream(s_, pszObjectID, Key, size, ppStream);
    if (SUCCEEDED(hr) && pdwOptimalBufferSize) *pdwOptimalBufferSize = s_->phone().Faults().OptimalTransferSize();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR, IPortableDeviceKeyCollection*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }  // calls run to their end
  HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues*, IStream**, DWORD*, LPWSTR*) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<Session> s_;
};

}  // namespace

HRESULT NewResources(std::shared_ptr<Session> s, IPortableDeviceResources** out) {
  return GiveOut(new (std::nothrow) Resources(std::move(s)), out);
}

}  // namespace kp::wpd
