#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

#include <platform/com/objbase.h>
#include <platform/com/objidl.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/module.h>
#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>
#include <platform/com/testing/activationtesting.h>
#include <platform/win32/testing/captures.h>

#include "tempstateroot.h"
#include "inproc_server/counter.h"

LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace {

KP_DEFINE_GUID(CLSID_Local, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D40}");
KP_DEFINE_GUID(CLSID_Unknown, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D41}");
KP_DEFINE_GUID(CLSID_Broken, "{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D42}");
constexpr const char16_t* kBrokenKey = u"CLSID\\{6E1D2A51-3C0B-4E7A-9D2F-1B8C4A7E5D42}\\InprocServer32";

std::u16string Wide(const char* s) { return kp::Utf8ToUtf16Lossy(s); }

// A class object living in the test program, optionally runnable.
class LocalObject final : public IRunnableObject {
 public:
  explicit LocalObject(bool runnable) : runnable_(runnable) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || (riid == IID_IRunnableObject && runnable_)) *ppv = static_cast<IRunnableObject*>(this);
    if (riid == IID_IClassFactory) *ppv = &factory_;
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override {
    ++runs;
    return S_OK;
  }
  BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{1};
  int runs = 0;

 private:
  struct Factory final : IClassFactory {
    explicit Factory(LocalObject& o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return owner.QueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner.Release(); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (outer) return CLASS_E_NOAGGREGATION;
      return owner.QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    LocalObject& owner;
  };
  bool runnable_;
  Factory factory_{*this};
};

class Activation : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    server_ = LoadLibraryW(Wide(KP_TEST_INPROC_SERVER).c_str());
    ASSERT_NE(server_, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server_, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    if (server_) FreeLibrary(server_);
    TempStateRoot::TearDown();
  }
  static void SetServerPath(const std::u16string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kBrokenKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);
  }
  HMODULE server_ = nullptr;
};

TEST_F(Activation, InProcessTableFirstThenRevoked) {
  LocalObject object(true);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Local, &object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  IUnknown* created = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&created)),
            S_OK);
  EXPECT_EQ(OleRun(created), S_OK);
  EXPECT_EQ(object.runs, 1);
  created->Release();
  // Only in-process contexts reach the table's in-process registrations.
  EXPECT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&created)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(object.refs, 1u);  // every reference the table and the creation took is back
  EXPECT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&created)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, OleRunWithoutRunnableObjectSucceeds) {
  LocalObject plain(false);
  EXPECT_EQ(OleRun(&plain), S_OK);
  EXPECT_EQ(plain.runs, 0);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

TEST_F(Activation, RegisteredServerLoadsOnceAndUnloadsWhenUnused) {
  ICounter* a = nullptr;
  ICounter* b = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&a)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&b)), S_OK);
  LONG value = 0;
  a->Increment(&value);
  b->Increment(&value);
  EXPECT_EQ(value, 2);  // both objects count in the one loaded copy
  EXPECT_EQ(kp::testing::LoadedServerCount(), 1u);
  a->Release();
  CoFreeUnusedLibraries();  // b is alive
  EXPECT_EQ(kp::testing::LoadedServerCount(), 1u);
  b->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(kp::testing::LoadedServerCount(), 0u);
}

TEST_F(Activation, MultiQiReportsEachInterface) {
  MULTI_QI results[2] = {{&IID_ICounter, nullptr, S_OK}, {&IID_IStream, nullptr, S_OK}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, results),
            CO_S_NOTALLINTERFACES);
  EXPECT_EQ(results[0].hr, S_OK);
  ASSERT_NE(results[0].pItf, nullptr);
  results[0].pItf->Release();
  EXPECT_EQ(results[1].hr, E_NOINTERFACE);
  EXPECT_EQ(results[1].pItf, nullptr);
  MULTI_QI none = {&IID_IStream, nullptr, S_OK};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &none), E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstanceEx(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &none), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none.hr, REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, UnknownClassesAndBrokenLibraries) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoGetClassObject(CLSID_Unknown, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_INVALIDARG);

  struct Case {
    std::u16string path;
    HRESULT expected;
  };
  char16_t win32Path[1024];
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(u"kp_win32"), win32Path, 1024), 0u);
  const Case cases[] = {
      {u"/nonexistent/libmissing.so", CO_E_DLLNOTFOUND},
      {win32Path, CO_E_ERRORINDLL},  // a library without DllGetClassObject
  };
  for (const Case& c : cases) {
    SetServerPath(c.path);
    kp::testing::ClearDebugOutputCapture();
    EXPECT_EQ(CoCreateInstance(CLSID_Broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected);
    bool named = false;
    for (const std::u16string& line : kp::testing::DebugOutputCapture()) named = named || line.find(c.path) != std::u16string::npos;
    EXPECT_TRUE(named) << kp::Utf16ToUtf8Lossy(c.path);
  }
  EXPECT_EQ(kp::testing::LoadedServerCount(), 0u);
}

TEST_F(Activation, ProgIdRoundTrip) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
  EXPECT_EQ(CLSIDFromProgIDEx(u"ktest.COUNTER.1", &clsid), S_OK);  // keys ignore case
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), kTestCounterProgId);
  CoTaskMemFree(progId);

  EXPECT_EQ(CLSIDFromProgID(u"KTest.Nothing", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, GUID_NULL);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_Unknown, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(Activation, UnregisteredServerIsNotFound) {
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server_, "DllUnregisterServer"));
  ASSERT_EQ(unreg(), S_OK);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, UnloadedServerComesBackAsAFreshCopy) {
  FreeLibrary(server_);  // registered: from now on only activation holds the library
  server_ = nullptr;
  for (int round = 0; round < 2; ++round) {
    ICounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), S_OK);
    LONG value = 0;
    counter->Increment(&value);
    EXPECT_EQ(value, 1) << "round " << round << ": the library's statics start afresh";
    counter->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(kp::testing::LoadedServerCount(), 0u);
    void* still = dlopen(KP_TEST_INPROC_SERVER, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "round " << round << ": the library stayed mapped";
    if (still) dlclose(still);
  }
}

class ActivationThreads : public Activation {};

TEST_F(ActivationThreads, ConcurrentCreationLoadsTheLibraryOnce) {
  constexpr int kThreads = 8;
  std::vector<ICounter*> counters(kThreads, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (FAILED(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counters[i]))))
        ++failures;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures, 0);
  EXPECT_EQ(kp::testing::LoadedServerCount(), 1u);
  LONG last = 0;
  for (ICounter* c : counters) c->Increment(&last);
  EXPECT_EQ(last, kThreads);  // one copy of the library served them all
  for (ICounter* c : counters) c->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(kp::testing::LoadedServerCount(), 0u);
}

}  // namespace
