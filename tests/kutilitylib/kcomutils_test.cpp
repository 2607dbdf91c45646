#include <kutilitylib/kcomclassfactory.h>
#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kexception.h>

#include <gtest/gtest.h>

#include <platform/com/objbase.h>
#include <platform/com/objidl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tempstateroot.h"

namespace {

KP_DEFINE_GUID(CLSID_KCounted, "{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}");
constexpr const char16_t* kCountedClassId = u"4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0";

// The objects the counted class makes: runnable, so that OleRun can be seen.
class Product final : public IRunnableObject {
 public:
  static inline std::atomic<int> live{0};
  static inline std::atomic<int> runs{0};
  Product() { ++live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IRunnableObject) return E_NOINTERFACE;
    *ppv = static_cast<IRunnableObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override {
    ++runs;
    return S_OK;
  }
  BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

 private:
  ~Product() { --live; }
  std::atomic<ULONG> refs_{1};
};

// A class object living in the test, counting how often COM hands it out as a factory
// (every CoGetClassObject, also the one inside CoCreateInstance) and how often it creates.
class CountedClass final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    if (riid == IID_IClassFactory) ++lookups;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (creates++ < failFirstCreates) return E_FAIL;
    auto* object = new Product;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{1};
  std::atomic<int> lookups{0};
  std::atomic<int> creates{0};
  int failFirstCreates = 0;
};

class ComCreation : public TempStateRoot {
 protected:
  void TearDown() override {
    Revoke();
    EXPECT_EQ(Product::live.load(), 0);
    TempStateRoot::TearDown();
  }
  void Register() {
    ASSERT_EQ(CoRegisterClassObject(CLSID_KCounted, &counted_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void Revoke() {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }
  // The infos of the thrown error's entry.
  static std::vector<CStringW> Infos(const CKException& e, const char16_t* name) {
    std::vector<CStringW> values;
    if (const CKXmlNode* entry = e.GetEntry(true))
      for (const CKXmlNode* info : entry->FindChildren(name)) values.push_back(info->m_strValue);
    return values;
  }

  CountedClass counted_;
  DWORD cookie_ = 0;
};

TEST_F(ComCreation, CreateObjectRunsTheNewObject) {
  Register();
  Product::runs = 0;
  CComPtr<IUnknown> object;
  CKCOMUtils::CreateObject(object, CLSID_KCounted, u"ZItemsLib::ZItem");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Product::runs.load(), 1);
  // A second creation into the same pointer releases the first object.
  CKCOMUtils::CreateObject(object, CLSID_KCounted, nullptr);
  EXPECT_EQ(Product::live.load(), 1);
}

TEST_F(ComCreation, FailureCarriesClassIdAndLabel) {
  struct Case {
    const char16_t* label;
    size_t progIds;
  } cases[] = {{u"ZItemsLib::ZItem", 1}, {nullptr, 0}};
  for (const Case& c : cases) {
    CComPtr<IUnknown> object;
    try {
      CKCOMUtils::CreateObject(object, CLSID_KCounted, c.label);
      ADD_FAILURE() << "no error";
    } catch (const CKException& e) {
      EXPECT_EQ(e.GetHRESULT(), REGDB_E_CLASSNOTREG);
      EXPECT_EQ(Infos(e, u"ClassID"), std::vector<CStringW>{kCountedClassId});
      ASSERT_EQ(Infos(e, u"ProgID").size(), c.progIds);
      if (c.label) {
        EXPECT_EQ(Infos(e, u"ProgID")[0], c.label);
      }
      EXPECT_NE(e.GetXML().Find(u"CKCOMUtils::CreateObject"), -1);
    }
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ComCreation, CacheAsksForTheClassObjectOnceUntilCleared) {
  Register();
  CKCOMClassFactory cache;
  CComPtr<IUnknown> a = cache.CreateObject(CLSID_KCounted, u"ZItemsLib::ZItem");
  CComPtr<IUnknown> b = cache.CreateObject(CLSID_KCounted, u"ZItemsLib::ZItem");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(static_cast<IUnknown*>(a), static_cast<IUnknown*>(b));
  EXPECT_EQ(counted_.lookups.load(), 1);
  EXPECT_EQ(counted_.creates.load(), 2);

  cache.Clear();
  EXPECT_EQ(counted_.refs.load(), 2u);  // the table's reference and our own
  cache.CreateObject(CLSID_KCounted, nullptr);
  EXPECT_EQ(counted_.lookups.load(), 2);
}

TEST_F(ComCreation, FailedLookupIsNotRemembered) {
  CKCOMClassFactory cache;
  for (int i = 0; i < 2; ++i) {
    try {
      cache.CreateObject(CLSID_KCounted, u"ZItemsLib::ZEnum");
      ADD_FAILURE() << "no error";
    } catch (const CKException& e) {
      EXPECT_EQ(Infos(e, u"ClassID"), std::vector<CStringW>{kCountedClassId});
      EXPECT_EQ(Infos(e, u"ProgID"), std::vector<CStringW>{u"ZItemsLib::ZEnum"});
    }
  }
  Register();
  EXPECT_NE(cache.CreateObject(CLSID_KCounted, nullptr), nullptr);
  cache.CreateObject(CLSID_KCounted, nullptr);
  EXPECT_EQ(counted_.lookups.load(), 1);
}

TEST_F(ComCreation, FailedCreateInstanceFallsBackAndKeepsTheFactory) {
  Register();
  counted_.failFirstCreates = 1;
  CKCOMClassFactory cache;
  EXPECT_NE(cache.CreateObject(CLSID_KCounted, nullptr), nullptr);
  EXPECT_EQ(counted_.lookups.load(), 2);  // the cache's, then CoCreateInstance's
  EXPECT_EQ(counted_.creates.load(), 2);
  cache.CreateObject(CLSID_KCounted, nullptr);
  EXPECT_EQ(counted_.lookups.load(), 2);
}

TEST(GUIDLess, ComparesFieldByFieldUnsigned) {
  CKCOMClassFactory::GUIDLess less;
  const GUID base = kp::com::MakeGuid("{00000001-0001-0001-0001-000000000001}");
  const GUID greater[] = {
      kp::com::MakeGuid("{80000000-0000-0000-0000-000000000000}"),  // Data1 unsigned
      kp::com::MakeGuid("{00000001-8000-0000-0000-000000000000}"),
      kp::com::MakeGuid("{00000001-0001-8000-0000-000000000000}"),
      kp::com::MakeGuid("{00000001-0001-0001-8000-000000000000}"),  // Data4 bytes unsigned
      kp::com::MakeGuid("{00000001-0001-0001-0001-000000000002}"),
  };
  for (const GUID& g : greater) {
    EXPECT_TRUE(less(base, g));
    EXPECT_FALSE(less(g, base));
  }
  EXPECT_FALSE(less(base, base));
}

class ComCreationThreads : public ComCreation {};

TEST_F(ComCreationThreads, ConcurrentCreationAndClearThroughOneCache) {
  Register();
  CKCOMClassFactory cache;
  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t == 0 && i % 10 == 0) cache.Clear();
        if (cache.CreateObject(CLSID_KCounted, u"ZEventLib::_ZEventDispatcher") != nullptr) ++created;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  EXPECT_EQ(counted_.creates.load(), kThreads * kEach);
  EXPECT_GE(counted_.lookups.load(), 1);
  EXPECT_LE(counted_.lookups.load(), kThreads * kEach);
}

}  // namespace
