// A tiny in-process server: one class with a counter, its own registration, and a lock count
// for DllCanUnloadNow.
#include <atomic>
#include <string>

#include <platform/win32/module.h>
#include <platform/win32/registry.h>

#include "counter.h"

namespace {

std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};
std::atomic<LONG> g_sharedCount{0};  // one per loaded copy of the library

class Counter final : public ICounter {
 public:
  Counter() { ++g_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ICounter) return E_NOINTERFACE;
    *ppv = static_cast<ICounter*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Increment(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = ++g_sharedCount;
    return S_OK;
  }
  ~Counter() { --g_objects; }

 private:
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* c = new Counter;
    const HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};
Factory g_factory;

LSTATUS SetString(const std::u16string& key, LPCWSTR name, const std::u16string& value) {
  HKEY h = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(h);
  return st;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  char16_t path[1024];
  if (GetModuleFileNameW(kp_this_module(), path, 1024) == 0) return E_FAIL;
  const std::u16string clsidKey = std::u16string(u"CLSID\\") + kTestCounterClsidText;
  LSTATUS st = SetString(clsidKey + u"\\InprocServer32", nullptr, path);
  if (st == ERROR_SUCCESS) st = SetString(clsidKey + u"\\InprocServer32", u"ThreadingModel", u"Both");
  if (st == ERROR_SUCCESS) st = SetString(clsidKey + u"\\ProgID", nullptr, kTestCounterProgId);
  if (st == ERROR_SUCCESS)
    st = SetString(std::u16string(kTestCounterProgId) + u"\\CLSID", nullptr, kTestCounterClsidText);
  return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st));
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::u16string(u"CLSID\\") + kTestCounterClsidText).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kTestCounterProgId);
  return S_OK;
}
