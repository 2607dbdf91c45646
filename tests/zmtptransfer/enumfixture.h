// The device enumerator as a host runs it: the built module registered into a fresh
// registry and its enumerator created by class id, simulated phones behind WPD, and a
// stand-in transfer class in the process's class table that records every Init.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <platform/atl/atlbase.h>
#include <platform/com/objbase.h>
#include <platform/com/taskmem.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/zhost/zevent.h>
#include <platform/zhost/zeventtesting.h>
#include <platform/zhost/ztransfer.h>
#include <wpdsim/simfaults.h>
#include <wpdsim/simulator.h>

#include "comobject.h"
#include "zfixture.h"
#include "zmtptransfer/zmtptransferlib.h"

namespace ztest {

// What one Init of a transfer object was given.
struct SInitCall {
  const IZMTPTransfer* transfer;
  bool hasDevice;
  std::u16string devicePnpId;  // the PnP id the device was opened for
  const IZItem* config;
  std::u16string pnpId;
};

class InitLog {
 public:
  static void Add(SInitCall call) {
    std::lock_guard<std::mutex> hold(Lock());
    Calls().push_back(std::move(call));
  }
  static std::vector<SInitCall> Take() {
    std::lock_guard<std::mutex> hold(Lock());
    return std::exchange(Calls(), {});
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<SInitCall>& Calls() {
    static std::vector<SInitCall> calls;
    return calls;
  }
};

// Stands in for the transfer object: keeps what Init gets and, like the real one, refuses a
// missing configuration item.
class ATL_NO_VTABLE CFakeTransfer : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CFakeTransfer, &CLSID_ZMTPTransfer>,
                                    public IDispatchImpl<IZMTPTransfer, &IID_IZMTPTransfer, &GUID_NULL> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CFakeTransfer)
  COM_INTERFACE_ENTRY(IZMTPTransfer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) override {
    if (piConfig == nullptr) return E_POINTER;
    SInitCall call{this, piDevice != nullptr, {}, piConfig, strPnPID ? strPnPID : u""};
    if (piDevice) {
      CComPtr<IPortableDevice> device;
      if (FAILED(piDevice->QueryInterface(&device))) return E_NOINTERFACE;
      LPWSTR id = nullptr;
      if (SUCCEEDED(device->GetPnPDeviceID(&id))) call.devicePnpId = id;
      CoTaskMemFree(id);
    }
    device_ = piDevice;
    InitLog::Add(std::move(call));
    return S_OK;
  }

 private:
  CComPtr<IUnknown> device_;
};

struct SDeviceEvent {
  LONG type;
  std::u16string pnpId;
  std::u16string enumClsid;
  bool operator==(const SDeviceEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SDeviceEvent& e) {
  return os << "{" << e.type << ", " << kp::Utf16ToUtf8Lossy(e.pnpId) << ", " << kp::Utf16ToUtf8Lossy(e.enumClsid)
            << "}";
}

// A host listener that keeps the device events it is given.
class ATL_NO_VTABLE CDeviceEventSink : public CComObjectRootEx<CComMultiThreadModel>,
                                       public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CDeviceEventSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    CComPtr<IZItem> item;
    if ((event.vt != VT_UNKNOWN && event.vt != VT_DISPATCH) || !event.punkVal ||
        FAILED(event.punkVal->QueryInterface(&item)))
      return E_INVALIDARG;
    IZPropertiesPtr props = kp::zhost::Properties(item);
    SDeviceEvent e{kp::zhost::GetValue(props, u"DeviceEvent", kp::zhost::kNsTransferEvent).lVal,
                   Text(kp::zhost::GetValue(props, u"PnPID", kp::zhost::kNsTransferEvent)),
                   Text(kp::zhost::GetValueById(props, u"TransferEnumCLSID", ZNS_TRANSFER_CONFIG))};
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(e));
    changed_.notify_all();
    return S_OK;
  }
  // True once n events came, false after ten seconds.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  std::vector<SDeviceEvent> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  static std::u16string Text(const _variant_t& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"<not a text>";
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SDeviceEvent> events_;
};

inline constexpr char16_t kEnumClsidText[] = u"{32CC773E-644C-4EC9-B5F5-68E33AF5DD8E}";

class EnumTest : public ZComponentTest {
 protected:
  void SetUp() override {
    ZComponentTest::SetUp();
    kp::wpdsim::Faults::ResetAll();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    modulePath_ = kp::Utf8ToUtf16Lossy(ZMTPTRANSFER_MODULE);
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    CComPtr<IUnknown> factory;
    ASSERT_EQ(CFakeTransfer::_ClassFactoryCreatorClass::CreateInstance(
                  reinterpret_cast<void*>(&CFakeTransfer::_CreatorClass::CreateInstance), IID_IUnknown,
                  reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ZMTPTransfer, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    InitLog::Take();
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
    InitLog::Take();
    EXPECT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
    CoFreeUnusedLibraries();
    kp::wpdsim::Faults::ResetAll();
    CoUninitialize();
    ZComponentTest::TearDown();
  }

  // One of the module's exports, called on a reference of the test's own.
  HRESULT CallExport(const char* name) {
    HMODULE module = LoadLibraryW(modulePath_.c_str());
    if (!module) return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    const HRESULT hr = fn ? fn() : E_FAIL;
    FreeLibrary(module);
    return hr;
  }
  bool ModuleLoaded() const { return GetModuleHandleW(modulePath_.c_str()) != nullptr; }

  static CComPtr<IZTransferEnum> CreateEnum() {
    CComPtr<IZTransferEnum> e;
    EXPECT_EQ(CoCreateInstance(CLSID_ZMTPTransferEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IZTransferEnum,
                               reinterpret_cast<void**>(&e)),
              S_OK);
    return e;
  }

  static void MakePhone(const std::string& name) {
    kp::wpdsim::PhoneSpec spec;
    spec.name = name;
    spec.serial = kp::Utf8ToUtf16Lossy("SN-" + name);
    ASSERT_EQ(kp::wpdsim::CreatePhone(spec), S_OK);
  }
  // The PnP id WPD lists for a plugged phone (found by its friendly name, the phone's name).
  static std::u16string PnpIdOf(const std::string& name) {
    CComPtr<IPortableDeviceManager> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceManager,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    DWORD n = 0;
    manager->RefreshDeviceList();
    manager->GetDevices(nullptr, &n);
    std::vector<LPWSTR> ids(n);
    manager->GetDevices(ids.data(), &n);
    std::u16string found;
    for (LPWSTR id : ids) {
      char16_t friendly[256];
      DWORD size = 256;
      if (SUCCEEDED(manager->GetDeviceFriendlyName(id, friendly, &size)) && kp::Utf8ToUtf16Lossy(name) == friendly)
        found = id;
      CoTaskMemFree(id);
    }
    EXPECT_FALSE(found.empty()) << name;
    return found;
  }

  // A host configuration item with these transfer configuration values.
  static IZItemPtr Config(std::initializer_list<std::pair<const char16_t*, _variant_t>> values = {}) {
    IZItemPtr item = kp::zhost::NewItem();
    for (const auto& [name, value] : values)
      kp::zhost::SetValueById(kp::zhost::Properties(item), name, ZNS_TRANSFER_CONFIG, value);
    return item;
  }

  // The transfer objects of a result list, in order.
  static std::vector<IZMTPTransfer*> Transfers(IZEnum* list) {
    std::vector<IZMTPTransfer*> out;
    LONG n = 0;
    EXPECT_EQ(list->get_Count(&n), S_OK);
    for (LONG i = 0; i < n; ++i) {
      VARIANT v;
      VariantInit(&v);
      EXPECT_EQ(list->Item(_variant_t(i), &v), S_OK);
      EXPECT_EQ(v.vt, VT_DISPATCH);
      CComPtr<IZMTPTransfer> transfer;
      if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(&transfer);
      out.push_back(transfer);
      VariantClear(&v);
    }
    return out;
  }

  // Connects a new sink to the enumerator's event point.
  static CComPtr<CComObject<CDeviceEventSink>> Listen(IUnknown* enumerator, DWORD& cookie) {
    auto sink = MakeComObject<CDeviceEventSink>();
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(enumerator->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID__IZEvents, &point), S_OK);
    EXPECT_EQ(point->Advise(static_cast<_IZEvents*>(sink.p), &cookie), S_OK);
    return sink;
  }
  static void StopListening(IUnknown* enumerator, DWORD cookie) {
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(enumerator->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID__IZEvents, &point), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
  }

  // Waits until the enumerator's watcher listens for device notices: a notice it gets makes
  // it refresh the list, which opens the phone; a latch on that open tells it happened.
  static bool WaitForWatcher(const std::string& phone) {
    auto faults = kp::wpdsim::Faults::For(phone);
    faults->ArmLatch("Open");
    bool heard = false;
    for (int attempt = 0; attempt < 400 && !heard; ++attempt) {
      kp::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_WPD, u"probe");
      heard = faults->WaitLatched(50);
    }
    faults->ReleaseLatch();
    return heard;
  }

  std::u16string modulePath_;
  DWORD cookie_ = 0;
};

}  // namespace ztest
