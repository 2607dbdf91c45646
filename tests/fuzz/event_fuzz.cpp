// The event parameters a phone sends: arbitrary parameter sets (any keys, any value types, the
// event id of any type or none) handed to the event callback that a transfer object registers
// with its device, as WPD hands them over.  Nothing crashes, hangs or leaks; every call
// answers S_OK; exactly the removal and reset events (an event id of VT_CLSID naming one)
// reach the host's listeners, each as one device event of its kind.
#include <atomic>
#include <vector>

#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/msxml/msxml.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/zregister.h>
#include <wpdsim/simulator.h>

#include "../zmtptransfer/scripteddevice.h"
#include "fuzzcommon.h"
#include "zmtptransfer/_zinnermtpcallback.h"
#include "zmtptransfer/zmtptransferobj.h"

namespace {

constexpr const char* kTarget = "event_fuzz";

using kpfuzz::Require;

// The phone's device, with the callback the transfer object advises kept for the input.
class CapturingDevice final : public ztest::Fake<IPortableDevice> {
 public:
  explicit CapturingDevice(IPortableDevice* real) : real_(real) {}
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR, IPortableDeviceValues*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendCommand(DWORD f, IPortableDeviceValues* p, IPortableDeviceValues** r) override {
    return real_->SendCommand(f, p, r);
  }
  HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** c) override { return real_->Content(c); }
  HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** c) override { return real_->Capabilities(c); }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Advise(DWORD, IPortableDeviceEventCallback* cb, IPortableDeviceValues*,
                                   LPWSTR* cookie) override {
    callback = cb;
    *cookie = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(u"{cookie}")));
    std::copy_n(u"{cookie}", 9, *cookie);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* id) override { return real_->GetPnPDeviceID(id); }

  CComPtr<IPortableDeviceEventCallback> callback;

 private:
  CComPtr<IPortableDevice> real_;
};

// A host listener that counts device events by kind.
class DeviceEventSink final : public ztest::Fake<_IZEvents> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** pp) override {
    if (iid == IID_IDispatch) {
      *pp = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return Fake::QueryInterface(iid, pp);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id == kp::zhost::DISPID_OnEvent && params && params->cArgs == 1) return OnEvent(params->rgvarg[0]);
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    CComPtr<IZItem> item;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal) event.punkVal->QueryInterface(&item);
    CComPtr<IZProperties> props;
    CComVariant kind;
    if (item && SUCCEEDED(item->get_Properties(&props)))
      props->GetValueById(CComBSTR(u"DeviceEvent"), ZNS_TRANSFER_EVENT, &kind);
    if (kind.vt == VT_I4 && kind.lVal == DeviceEventRemoval) ++removals;
    else if (kind.vt == VT_I4 && kind.lVal == DeviceEventReset) ++resets;
    else ++others;
    return S_OK;
  }
  std::atomic<int> removals{0}, resets{0}, others{0};
};

struct Fixture {
  CComPtr<CapturingDevice> device;
  CComPtr<IUnknown> transfer;
  CComPtr<IZEventControl> control;
  CComPtr<DeviceEventSink> sink;
  int removals = 0, resets = 0;
};
Fixture* g_fixture = nullptr;

void SetUpTransfer() {
  kpfuzz::UsePrivateStateRoot();
  kp::wpd::RegisterClasses();
  kp::msxml::RegisterClasses();
  Require(kp::zhost::RegisterClasses() == S_OK, kTarget, "the host's classes cannot be registered");
  kpfuzz::QuietEventLog();

  CComPtr<IClassFactory> factory;
  Require(_CZInnerMTPCallback::_ClassFactoryCreatorClass::CreateInstance(
              reinterpret_cast<void*>(&_CZInnerMTPCallback::_CreatorClass::CreateInstance), IID_IClassFactory,
              reinterpret_cast<void**>(&factory)) == S_OK,
          kTarget, "no class factory of the inner callback");
  DWORD cookie = 0;
  Require(CoRegisterClassObject(CLSID__ZInnerMTPCallback, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                &cookie) == S_OK,
          kTarget, "the inner callback class cannot be registered");

  kp::wpdsim::PhoneSpec spec;
  spec.name = "fuzz";
  kp::wpdsim::CreatePhone(spec);
  CComPtr<IPortableDevice> real;
  CComPtr<IPortableDeviceValues> info;
  Require(SUCCEEDED(CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                     reinterpret_cast<void**>(&real))) &&
              SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IPortableDeviceValues, reinterpret_cast<void**>(&info))),
          kTarget, "no WPD classes");
  Require(real->Open(u"\\\\?\\kpwpd#fuzz#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", info) == S_OK, kTarget,
          "the phone does not open");

  auto* f = new Fixture;
  f->device.Attach(new CapturingDevice(real));
  CComObject<CZMTPTransfer>* object = nullptr;
  Require(CComObject<CZMTPTransfer>::CreateInstance(&object) == S_OK, kTarget, "no transfer object");
  CComPtr<IZMTPTransfer> transfer(object);
  CComPtr<IZItem> config;
  Require(SUCCEEDED(CoCreateInstance(CLSID_ZItem, nullptr, CLSCTX_INPROC_SERVER, IID_IZItem,
                                     reinterpret_cast<void**>(&config))),
          kTarget, "no item");
  Require(transfer->Init(static_cast<IPortableDevice*>(f->device), config, CComBSTR(u"")) == S_OK, kTarget,
          "the transfer object does not initialise");
  Require(f->device->callback != nullptr, kTarget, "the transfer object registered no event callback");
  f->transfer = transfer;
  Require(transfer->QueryInterface(&f->control) == S_OK, kTarget, "no event control");
  f->sink.Attach(new DeviceEventSink);
  CComPtr<IConnectionPointContainer> container;
  CComPtr<IConnectionPoint> point;
  DWORD sinkCookie = 0;
  Require(transfer->QueryInterface(&container) == S_OK &&
              container->FindConnectionPoint(IID__IZEvents, &point) == S_OK &&
              point->Advise(static_cast<_IZEvents*>(f->sink), &sinkCookie) == S_OK,
          kTarget, "the listener cannot connect");
  g_fixture = f;
}

const GUID kEvents[] = {WPD_EVENT_DEVICE_REMOVED, WPD_EVENT_DEVICE_RESET, WPD_EVENT_OBJECT_ADDED,
                        WPD_EVENT_OBJECT_REMOVED, WPD_EVENT_OBJECT_UPDATED};

GUID GuidOf(kpfuzz::Reader& in) {
  const uint8_t pick = in.U8();
  if (pick < 2 * std::size(kEvents)) return kEvents[pick % std::size(kEvents)];
  GUID g{};
  g.Data1 = in.U32();
  g.Data2 = in.U16();
  g.Data3 = in.U16();
  for (BYTE& b : g.Data4) b = in.U8();
  return g;
}

// One value of a type the input picks; false when none fits (it is then not set).
bool ValueOf(kpfuzz::Reader& in, PROPVARIANT& pv) {
  PropVariantInit(&pv);
  switch (in.U8() % 10) {
    case 0:
      pv.vt = VT_CLSID;
      pv.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (!pv.puuid) return false;
      *pv.puuid = GuidOf(in);
      return true;
    case 1: {
      const std::string_view bytes = in.Bytes(in.U8() % 64);
      std::u16string text = kpfuzz::AsUnits(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      pv.vt = VT_LPWSTR;
      pv.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
      if (!pv.pwszVal) return false;
      std::copy(text.c_str(), text.c_str() + text.size() + 1, pv.pwszVal);
      return true;
    }
    case 2: pv.vt = VT_UI4; pv.ulVal = in.U32(); return true;
    case 3: pv.vt = VT_ERROR; pv.scode = static_cast<SCODE>(in.U32()); return true;
    case 4: pv.vt = VT_BOOL; pv.boolVal = (in.U8() & 1) ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case 5: pv.vt = VT_UI8; pv.uhVal.QuadPart = static_cast<ULONGLONG>(in.U32()) << 32 | in.U32(); return true;
    case 6: pv.vt = VT_R8; pv.dblVal = static_cast<double>(static_cast<int32_t>(in.U32())) / 7; return true;
    case 7: {
      const std::string_view bytes = in.Bytes(in.U8() % 64);
      pv.vt = VT_VECTOR | VT_UI1;
      pv.caub.cElems = static_cast<ULONG>(bytes.size());
      pv.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(bytes.size() + 1));
      if (!pv.caub.pElems) return false;
      std::copy(bytes.begin(), bytes.end(), pv.caub.pElems);
      return true;
    }
    case 8: pv.vt = VT_NULL; return true;
    default: return true;  // VT_EMPTY
  }
}

PROPERTYKEY KeyOf(kpfuzz::Reader& in) {
  switch (in.U8() % 4) {
    case 0:
    case 1: return WPD_EVENT_PARAMETER_EVENT_ID;
    case 2: return WPD_EVENT_PARAMETER_PNP_DEVICE_ID;
    default: return PROPERTYKEY{GuidOf(in), in.U32()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpTransfer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = *g_fixture;
  kpfuzz::Reader in(data, size);
  const bool none = (in.U8() & 0x0F) == 0;  // now and then no parameter set at all
  CComPtr<IPortableDeviceValues> values;
  Require(SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IPortableDeviceValues, reinterpret_cast<void**>(&values))),
          kTarget, "no value set");
  for (int n = 0; n < 16 && !in.Empty(); ++n) {
    const PROPERTYKEY key = KeyOf(in);
    PROPVARIANT pv;
    if (ValueOf(in, pv)) values->SetValue(key, &pv);
    PropVariantClear(&pv);
  }
  // What the set holds as its event id decides, as WPD's own readers see it.
  GUID id = GUID_NULL;
  if (!none && SUCCEEDED(values->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &id))) {
    if (id == WPD_EVENT_DEVICE_REMOVED) ++f.removals;
    if (id == WPD_EVENT_DEVICE_RESET) ++f.resets;
  }
  Require(f.device->callback->OnEvent(none ? nullptr : values.p) == S_OK, kTarget, "OnEvent did not answer S_OK");
  CComVariant timeout(10000);
  VARIANT_BOOL done = VARIANT_FALSE;
  Require(f.control->FlushEvents(timeout, &done) == S_OK && done == VARIANT_TRUE, kTarget, "events stay queued");
  Require(f.sink->removals == f.removals && f.sink->resets == f.resets && f.sink->others == 0, kTarget,
          "the host heard other device events than the phone sent");
  return 0;
}
