// PortableDeviceManager: the plugged phones, as of the last RefreshDeviceList.
#include <cstring>

#include <platform/com/taskmem.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

std::vector<std::u16string> PluggedIds() {
  std::vector<std::u16string> ids;
  for (const auto& n : wpdsim::ListPhones(true)) ids.push_back(PnpIdOf(n));
  return ids;
}

class Manager final : public ComObject<IPortableDeviceManager> {
 public:
  Manager() : ids_(PluggedIds()) { WatcherAddUser(); }
  ~Manager() override { WatcherRemoveUser(); }

  // Without an array: the count.  With one: as many ids as fit, S_FALSE when not all did,
  // and the number written.
  HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) override {
    if (!pcPnPDeviceIDs) return E_POINTER;
    std::lock_guard lock(mu_);
    if (!pPnPDeviceIDs) {
      *pcPnPDeviceIDs = static_cast<DWORD>(ids_.size());
      return S_OK;
    }
    DWORD n = std::min<DWORD>(*pcPnPDeviceIDs, static_cast<DWORD>(ids_.size()));
    for (DWORD i = 0; i < n; ++i) {
      pPnPDeviceIDs[i] = TaskString(ids_[i]);
      if (!pPnPDeviceIDs[i]) {
        for (DWORD j = 0; j < i; ++j) CoTaskMemFree(pPnPDeviceIDs[j]);
        return E_OUTOFMEMORY;
      }
    }
    *pcPnPDeviceIDs = n;
    return n < ids_.size() ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE RefreshDeviceList() override {
    auto ids = PluggedIds();
    std::lock_guard lock(mu_);
    ids_ = std::move(ids);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR id, WCHAR* buf, DWORD* pcch) override {
    return DeviceText(id, WPD_DEVICE_FRIENDLY_NAME, "GetDeviceFriendlyName", buf, pcch);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR id, WCHAR* buf, DWORD* pcch) override {
    return DeviceText(id, WPD_DEVICE_MODEL, "GetDeviceDescription", buf, pcch);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR id, WCHAR* buf, DWORD* pcch) override {
    return DeviceText(id, WPD_DEVICE_MANUFACTURER, "GetDeviceManufacturer", buf, pcch);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR, LPCWSTR, BYTE*, DWORD*, DWORD*) override {
    return E_ELEMENT_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR*, DWORD* pcPnPDeviceIDs) override {
    if (!pcPnPDeviceIDs) return E_POINTER;
    *pcPnPDeviceIDs = 0;
    return S_OK;
  }

 private:
  // A text of the device object; buf NULL asks for the length (with the NUL).
  HRESULT DeviceText(LPCWSTR id, const PROPERTYKEY& key, std::string_view method, WCHAR* buf, DWORD* pcch) {
    if (!id || !pcch) return E_POINTER;
    std::string name;
    if (!PhoneNameOf(id, name) || !wpdsim::IsPlugged(name)) return wpdsim::kNoPhoneResult;
    std::shared_ptr<OpenPhone> p;
    HRESULT hr = AcquirePhone(name, p);
    if (FAILED(hr)) return hr;
    wpdsim::PropertyList values;
    std::vector<PROPERTYKEY> keys{key};
    hr = p->phone->Enter(method, WPD_DEVICE_OBJECT_ID, keys);
    if (SUCCEEDED(hr)) hr = p->phone->GetProperties(WPD_DEVICE_OBJECT_ID, &keys, values);
    ReleasePhone(p);
    if (FAILED(hr)) return hr;
    std::u16string text;
    if (!values.empty() && values[0].second.type() == wpdsim::Vt::LpWStr) text = values[0].second.AsString();
    DWORD need = static_cast<DWORD>(text.size() + 1);
    if (!buf) {
      *pcch = need;
      return S_OK;
    }
    if (*pcch < need) {
      *pcch = need;
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buf, text.c_str(), need * sizeof(char16_t));
    *pcch = need;
    return S_OK;
  }

  std::mutex mu_;
  std::vector<std::u16string> ids_;
};

}  // namespace

IUnknown* CreateManagerObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDeviceManager})) return refused;
  return static_cast<IPortableDeviceManager*>(new (std::nothrow) Manager);
}

}  // namespace kp::wpd
