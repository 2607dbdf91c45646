// WPD objects that answer as a test scripts them, for answers the simulated phone never
// gives: an enumerator that misstates its count, a phone without storages, a delete or a
// write that the phone answers with S_FALSE.  Each forwards
// what it does not script to the real object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/atl/atlcomptr.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/wpd/wpdconstants.h>

namespace ztest {

// Reference counting and QueryInterface for one interface.
template <class I>
class Fake : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** pp) override {
    if (iid == IID_IUnknown || iid == __uuidof(I)) {
      *pp = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *pp = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  virtual ~Fake() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Counts the events it is given and lets a test wait for them; onEvent, when given, runs on
// WPD's event thread first (say, to unregister as a transfer object does after a reset).
class EventSink final : public Fake<IPortableDeviceEventCallback> {
 public:
  explicit EventSink(std::function<void()> onEvent = {}) : onEvent_(std::move(onEvent)) {}
  HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues*) override {
    if (onEvent_) onEvent_();
    std::lock_guard lock(mu_);
    ++events_;
    cv_.notify_all();
    return S_OK;
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_ >= n; });
  }
  int Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::function<void()> onEvent_;
  std::mutex mu_;
  std::condition_variable cv_;
  int events_ = 0;
};

// One MTP vendor request as the phone receives it: the operation and its parameters (anchor,
// offset, reply size), a parameter of another type than VT_UI4 as 0xDEAD.
struct VendorRequest {
  ULONG operation = 0;
  std::vector<ULONG> params;
};

// False for a command that carries no operation code.
inline bool ReadVendorRequest(IPortableDeviceValues* p, VendorRequest& r) {
  r = VendorRequest{};
  if (FAILED(p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &r.operation))) return false;
  CComPtr<IPortableDevicePropVariantCollection> params;
  p->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, &params);
  DWORD n = 0;
  if (params) params->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    params->GetAt(i, &pv);
    r.params.push_back(pv.vt == VT_UI4 ? pv.ulVal : 0xDEAD);
    PropVariantClear(&pv);
  }
  return true;
}

struct NextAnswer {
  HRESULT hr;
  ULONG fetched;  // what Next says it fetched
  std::vector<std::u16string> ids;
};

// Gives the answers in order, the last one for ever.
class ScriptedEnum final : public Fake<IEnumPortableDeviceObjectIDs> {
 public:
  ScriptedEnum(std::deque<NextAnswer> script, int* calls) : script_(std::move(script)), calls_(calls) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG, LPWSTR* ids, ULONG* fetched) override {
    ++*calls_;
    if (script_.empty() || *calls_ > 1000) return E_FAIL;
    NextAnswer a = script_.front();
    if (script_.size() > 1) script_.pop_front();
    for (size_t i = 0; i < a.ids.size(); ++i) {
      ids[i] = static_cast<LPWSTR>(CoTaskMemAlloc((a.ids[i].size() + 1) * sizeof(char16_t)));
      std::copy(a.ids[i].c_str(), a.ids[i].c_str() + a.ids[i].size() + 1, ids[i]);
    }
    *fetched = a.fetched;
    return a.hr;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }

 private:
  std::deque<NextAnswer> script_;
  int* calls_;
};

// What a scripted content answers in place of the real one; unset parts are the real ones.
struct ContentScript {
  std::optional<std::deque<NextAnswer>> children;  // every list of children
  std::optional<HRESULT> deleteAnswer;             // Delete answers this and deletes nothing
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceResources> resources;
};

class ScriptedContent final : public Fake<IPortableDeviceContent> {
 public:
  ScriptedContent(IPortableDeviceContent* real, ContentScript script, int* nextCalls = nullptr)
      : real_(real), script_(std::move(script)), calls_(nextCalls) {}
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD f, LPCWSTR parent, IPortableDeviceValues* filter,
                                        IEnumPortableDeviceObjectIDs** e) override {
    if (!script_.children) return real_->EnumObjects(f, parent, filter, e);
    *e = new ScriptedEnum(*script_.children, calls_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** p) override {
    return script_.properties ? script_.properties.CopyTo(p) : real_->Properties(p);
  }
  HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** r) override {
    return script_.resources ? script_.resources.CopyTo(r) : real_->Transfer(r);
  }
  HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* v, LPWSTR* id) override {
    return real_->CreateObjectWithPropertiesOnly(v, id);
  }
  HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* v, IStream** s, DWORD* n,
                                                              LPWSTR* c) override {
    return real_->CreateObjectWithPropertiesAndData(v, s, n, c);
  }
  HRESULT STDMETHODCALLTYPE Delete(DWORD o, IPortableDevicePropVariantCollection* ids,
                                   IPortableDevicePropVariantCollection** r) override {
    if (script_.deleteAnswer) return *script_.deleteAnswer;
    return real_->Delete(o, ids, r);
  }
  HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(IPortableDevicePropVariantCollection* p,
                                                                IPortableDevicePropVariantCollection** r) override {
    return real_->GetObjectIDsFromPersistentUniqueIDs(p, r);
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection*, LPCWSTR,
                                 IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection*, LPCWSTR,
                                 IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }

 private:
  CComPtr<IPortableDeviceContent> real_;
  ContentScript script_;
  int* calls_;
};

// The real properties, but objects of the test's own making (their values whatever keys are
// asked for), and, when refuseWrites, a phone that takes no value: SetValues is S_FALSE.
class ScriptedProperties final : public Fake<IPortableDeviceProperties> {
 public:
  explicit ScriptedProperties(IPortableDeviceProperties* real) : real_(real) {}
  HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR id, IPortableDeviceKeyCollection** k) override {
    return real_->GetSupportedProperties(id, k);
  }
  HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR id, REFPROPERTYKEY k, IPortableDeviceValues** a) override {
    return real_->GetPropertyAttributes(id, k, a);
  }
  HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR id, IPortableDeviceKeyCollection* k, IPortableDeviceValues** v) override {
    auto it = objects.find(id);
    if (it == objects.end()) return real_->GetValues(id, k, v);
    return it->second.CopyTo(v);
  }
  HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR id, IPortableDeviceValues* v, IPortableDeviceValues** r) override {
    if (!refuseWrites) return real_->SetValues(id, v, r);
    if (r) *r = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR id, IPortableDeviceKeyCollection* k) override { return real_->Delete(id, k); }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }

  std::map<std::u16string, CComPtr<IPortableDeviceValues>> objects;
  bool refuseWrites = false;

 private:
  CComPtr<IPortableDeviceProperties> real_;
};

// The real resources, but announcing another total size than their streams deliver.
class MisstatedResources final : public Fake<IPortableDeviceResources> {
 public:
  MisstatedResources(IPortableDeviceContent* content, ULONGLONG announced) : announced_(announced) {
    content->Transfer(&real_);
  }
  HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR id, IPortableDeviceKeyCollection** k) override {
    return real_->GetSupportedResources(id, k);
  }
  HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR id, REFPROPERTYKEY k, IPortableDeviceValues** a) override {
    HRESULT hr = real_->GetResourceAttributes(id, k, a);
    if (SUCCEEDED(hr)) (*a)->SetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, announced_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR id, REFPROPERTYKEY k, DWORD mode, DWORD* optimal, IStream** s) override {
    return real_->GetStream(id, k, mode, optimal, s);
  }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR id, IPortableDeviceKeyCollection* k) override { return real_->Delete(id, k); }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues* a, IStream** s, DWORD* n, LPWSTR* c) override {
    return real_->CreateResource(a, s, n, c);
  }

 private:
  CComPtr<IPortableDeviceResources> real_;
  ULONGLONG announced_;
};

// The real capabilities of a device, but without any storage.
class NoStorages final : public Fake<IPortableDeviceCapabilities> {
 public:
  explicit NoStorages(IPortableDevice* device) { device->Capabilities(&real_); }
  HRESULT STDMETHODCALLTYPE GetSupportedCommands(IPortableDeviceKeyCollection** c) override {
    return real_->GetSupportedCommands(c);
  }
  HRESULT STDMETHODCALLTYPE GetCommandOptions(REFPROPERTYKEY k, IPortableDeviceValues** o) override {
    return real_->GetCommandOptions(k, o);
  }
  HRESULT STDMETHODCALLTYPE GetFunctionalCategories(IPortableDevicePropVariantCollection** c) override {
    return real_->GetFunctionalCategories(c);
  }
  HRESULT STDMETHODCALLTYPE GetFunctionalObjects(REFGUID, IPortableDevicePropVariantCollection** ids) override {
    CComPtr<IPortableDevicePropVariantCollection> empty;
    HRESULT hr = empty.CoCreateInstance(CLSID_PortableDevicePropVariantCollection);
    *ids = empty.Detach();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetSupportedContentTypes(REFGUID g, IPortableDevicePropVariantCollection** c) override {
    return real_->GetSupportedContentTypes(g, c);
  }
  HRESULT STDMETHODCALLTYPE GetSupportedFormats(REFGUID g, IPortableDevicePropVariantCollection** c) override {
    return real_->GetSupportedFormats(g, c);
  }
  HRESULT STDMETHODCALLTYPE GetSupportedFormatProperties(REFGUID g, IPortableDeviceKeyCollection** k) override {
    return real_->GetSupportedFormatProperties(g, k);
  }
  HRESULT STDMETHODCALLTYPE GetFixedPropertyAttributes(REFGUID g, REFPROPERTYKEY k, IPortableDeviceValues** a) override {
    return real_->GetFixedPropertyAttributes(g, k, a);
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSupportedEvents(IPortableDevicePropVariantCollection** e) override {
    return real_->GetSupportedEvents(e);
  }
  HRESULT STDMETHODCALLTYPE GetEventOptions(REFGUID g, IPortableDeviceValues** o) override {
    return real_->GetEventOptions(g, o);
  }

 private:
  CComPtr<IPortableDeviceCapabilities> real_;
};

// The real device, with the content or capabilities given in place of its own (NULL: its own).
class ScriptedDevice final : public Fake<IPortableDevice> {
 public:
  ScriptedDevice(IPortableDevice* real, IPortableDeviceContent* content, IPortableDeviceCapabilities* caps)
      : real_(real), content_(content), caps_(caps) {}
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR, IPortableDeviceValues*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendCommand(DWORD f, IPortableDeviceValues* p, IPortableDeviceValues** r) override {
    if (onCommand) onCommand(p);
    return real_->SendCommand(f, p, r);
  }
  HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** c) override {
    return content_ ? content_.CopyTo(c) : real_->Content(c);
  }
  HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** c) override {
    return caps_ ? caps_.CopyTo(c) : real_->Capabilities(c);
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Advise(DWORD f, IPortableDeviceEventCallback* cb, IPortableDeviceValues* p,
                                   LPWSTR* cookie) override {
    return real_->Advise(f, cb, p, cookie);
  }
  HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) override { return real_->Unadvise(cookie); }
  HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* id) override { return real_->GetPnPDeviceID(id); }

  // Sees the parameters of every command before the real device runs it.
  std::function<void(IPortableDeviceValues*)> onCommand;

 private:
  CComPtr<IPortableDevice> real_;
  CComPtr<IPortableDeviceContent> content_;
  CComPtr<IPortableDeviceCapabilities> caps_;
};

}  // namespace ztest
