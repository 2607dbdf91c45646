// What the benchmarks that go through the WPD classes share: objects by class id, task-memory
// texts, and the one plugged phone opened as a client opens it.
#pragma once

#include <string>

#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>

namespace kpbench {

template <class Ptr>
Ptr Create(const CLSID& clsid) {
  Ptr p;
  if (FAILED(p.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER))) p = nullptr;
  return p;
}

inline std::u16string Take(LPWSTR s) {
  std::u16string out = s ? s : u"";
  CoTaskMemFree(s);
  return out;
}

// The only device the device manager lists, opened, with its content, properties and first
// storage; closed with this object.
class OpenedDevice {
 public:
  OpenedDevice() {
    auto manager = Create<IPortableDeviceManagerPtr>(CLSID_PortableDeviceManager);
    DWORD count = 1;
    LPWSTR id = nullptr;
    if (!manager || FAILED(manager->RefreshDeviceList()) || manager->GetDevices(&id, &count) != S_OK || count != 1)
      return;
    const std::u16string pnpId = Take(id);
    device_ = Create<IPortableDevicePtr>(CLSID_PortableDevice);
    auto info = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    IPortableDeviceCapabilitiesPtr caps;
    IPortableDevicePropVariantCollectionPtr storages;
    if (!device_ || !info || FAILED(device_->Open(pnpId.c_str(), info)) || FAILED(device_->Content(&content_)) ||
        FAILED(content_->Properties(&props_)) || FAILED(device_->Capabilities(&caps)) ||
        FAILED(caps->GetFunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE, &storages)))
      return;
    PROPVARIANT pv;
    PropVariantInit(&pv);
    if (SUCCEEDED(storages->GetAt(0, &pv)) && pv.vt == VT_LPWSTR) storage_ = pv.pwszVal;
    PropVariantClear(&pv);
  }
  ~OpenedDevice() {
    props_ = nullptr;
    content_ = nullptr;
    if (device_) device_->Close();
  }
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;

  bool ok() const { return !storage_.empty(); }
  IPortableDeviceContent* content() const { return content_; }
  IPortableDeviceProperties* props() const { return props_; }
  const std::u16string& storage() const { return storage_; }

 private:
  IPortableDevicePtr device_;
  IPortableDeviceContentPtr content_;
  IPortableDevicePropertiesPtr props_;
  std::u16string storage_;
};

}  // namespace kpbench
