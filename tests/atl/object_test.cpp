#include "atl_fixture.h"

CTestModule _AtlModule;

namespace {

KP_DEFINE_GUID(CLSID_TestFooBar, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e10");
KP_DEFINE_GUID(CLSID_TestFailing, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e11");
KP_DEFINE_GUID(CLSID_TestSolo, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e12");
KP_DEFINE_GUID(CLSID_TestInner, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e13");
KP_DEFINE_GUID(CLSID_Unknown, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4eff");

class CFooBar : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CFooBar, &CLSID_TestFooBar>,
                public ITestFoo,
                public ITestBar {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CFooBar)
  COM_INTERFACE_ENTRY(ITestBar)
  COM_INTERFACE_ENTRY(ITestFoo)
  COM_INTERFACE_ENTRY_IID(IID_ITestAlias, ITestFoo)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Foo() override { return 1; }
  LONG STDMETHODCALLTYPE Bar() override { return 2; }
};
OBJECT_ENTRY_AUTO(CLSID_TestFooBar, CFooBar)

// Fails FinalConstruct while `fail` is set; counts the clean-up steps.
class CFailing : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CFailing, &CLSID_TestFailing>,
                 public ITestFoo {
 public:
  static inline bool fail = false;
  static inline int finalReleases = 0;
  static inline int destroyed = 0;
  ~CFailing() { ++destroyed; }
  DECLARE_NO_REGISTRY()
  DECLARE_PROTECT_FINAL_CONSTRUCT()
  BEGIN_COM_MAP(CFailing)
  COM_INTERFACE_ENTRY(ITestFoo)
  END_COM_MAP()
  HRESULT FinalConstruct() {
    // A reference handed out and dropped here must not destroy the half-built object.
    AddRef();
    Release();
    return fail ? E_ACCESSDENIED : S_OK;
  }
  void FinalRelease() { ++finalReleases; }
  LONG STDMETHODCALLTYPE Foo() override { return 3; }
};
OBJECT_ENTRY_AUTO(CLSID_TestFailing, CFailing)

class CSolo : public CComObjectRootEx<CComSingleThreadModel>,
              public CComCoClass<CSolo, &CLSID_TestSolo>,
              public ITestFoo {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CSolo)
  BEGIN_COM_MAP(CSolo)
  COM_INTERFACE_ENTRY(ITestFoo)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Foo() override { return 4; }
};
OBJECT_ENTRY_AUTO(CLSID_TestSolo, CSolo)

class CInner : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CInner, &CLSID_TestInner>,
               public ITestBar {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_ONLY_AGGREGATABLE(CInner)
  BEGIN_COM_MAP(CInner)
  COM_INTERFACE_ENTRY(ITestBar)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Bar() override { return 5; }
};
OBJECT_ENTRY_AUTO(CLSID_TestInner, CInner)

// An outer object that aggregates CInner and exposes its ITestBar.
class COuter : public CComObjectRootEx<CComMultiThreadModel>, public ITestFoo {
 public:
  DECLARE_PROTECT_FINAL_CONSTRUCT()
  BEGIN_COM_MAP(COuter)
  COM_INTERFACE_ENTRY(ITestFoo)
  COM_INTERFACE_ENTRY_AGGREGATE(KP_UUIDOF(ITestBar), m_pInner)
  END_COM_MAP()
  HRESULT FinalConstruct() {
    return CInner::_CreatorClass::CreateInstance(static_cast<IUnknown*>(static_cast<ITestFoo*>(this)), IID_IUnknown,
                                                 reinterpret_cast<void**>(&m_pInner));
  }
  void FinalRelease() {
    if (m_pInner) m_pInner->Release();
  }
  LONG STDMETHODCALLTYPE Foo() override { return 6; }
  IUnknown* m_pInner = nullptr;
};

CComPtr<IClassFactory> ClassObject(REFCLSID clsid) {
  CComPtr<IClassFactory> cf;
  EXPECT_EQ(_AtlModule.DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  return cf;
}

TEST(ComMap, AnswersInMapOrderWithOneIdentity) {
  CComPtr<ITestFoo> foo;
  ASSERT_EQ(CFooBar::CreateInstance(&foo), S_OK);
  EXPECT_EQ(foo->Foo(), 1);

  CComPtr<IUnknown> unk1, unk2;
  ASSERT_EQ(foo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk1)), S_OK);
  CComQIPtr<ITestBar> bar(foo);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Bar(), 2);
  ASSERT_EQ(bar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)), S_OK);
  EXPECT_EQ(unk1, unk2);
  // IUnknown is the first entry's pointer (ITestBar here).
  EXPECT_EQ(static_cast<void*>(unk1.p), static_cast<void*>(bar.p));

  CComPtr<ITestFoo> alias;
  ASSERT_EQ(foo->QueryInterface(IID_ITestAlias, reinterpret_cast<void**>(&alias)), S_OK);
  EXPECT_EQ(alias, foo);
}

TEST(ComMap, RefusesUnknownInterfacesAndNullOut) {
  CComPtr<ITestFoo> foo;
  ASSERT_EQ(CFooBar::CreateInstance(&foo), S_OK);
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(foo->QueryInterface(IID_IClassFactory, &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(foo->QueryInterface(IID_ITestFoo, nullptr), E_POINTER);
}

TEST(ComObject, ReferenceCountAndModuleLock) {
  const LONG before = _AtlModule.GetLockCount();
  CComObject<CFooBar>* obj = nullptr;
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(&obj), S_OK);
  EXPECT_EQ(obj->m_dwRef, 0);  // no reference taken yet
  EXPECT_EQ(_AtlModule.GetLockCount(), before + 1);
  EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_FALSE);
  obj->AddRef();
  EXPECT_EQ(obj->AddRef(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(_AtlModule.GetLockCount(), before);
}

TEST(ComObject, FailedFinalConstructRunsFinalReleaseAndDestroys) {
  const LONG before = _AtlModule.GetLockCount();
  CFailing::fail = true;
  CFailing::finalReleases = CFailing::destroyed = 0;

  CComObject<CFailing>* obj = reinterpret_cast<CComObject<CFailing>*>(1);
  EXPECT_EQ(CComObject<CFailing>::CreateInstance(&obj), E_ACCESSDENIED);
  EXPECT_EQ(obj, nullptr);
  CComPtr<IClassFactory> cf = ClassObject(CLSID_TestFailing);
  ITestFoo* foo = reinterpret_cast<ITestFoo*>(1);
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_ITestFoo, reinterpret_cast<void**>(&foo)), E_ACCESSDENIED);
  EXPECT_EQ(foo, nullptr);
  EXPECT_EQ(CFailing::finalReleases, 2);
  EXPECT_EQ(CFailing::destroyed, 2);
  cf.Release();
  EXPECT_EQ(_AtlModule.GetLockCount(), before);

  CFailing::fail = false;
  CComPtr<ITestFoo> ok;
  ASSERT_EQ(CFailing::CreateInstance(&ok), S_OK);
  EXPECT_EQ(ok->Foo(), 3);
  ok.Release();
  EXPECT_EQ(CFailing::finalReleases, 3);
}

TEST(ClassFactory, AggregationRules) {
  CComPtr<IClassFactory> solo = ClassObject(CLSID_TestSolo);
  CComPtr<IClassFactory> inner = ClassObject(CLSID_TestInner);
  CComPtr<ITestFoo> outer;
  ASSERT_EQ(CFooBar::CreateInstance(&outer), S_OK);

  struct Case {
    IClassFactory* cf;
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {solo, nullptr, &IID_ITestFoo, S_OK},
      {solo, outer, &IID_IUnknown, CLASS_E_NOAGGREGATION},  // not aggregatable
      {solo, outer, &IID_ITestFoo, CLASS_E_NOAGGREGATION},  // outer may ask only for IUnknown
      {inner, nullptr, &IID_ITestBar, E_FAIL},             // only aggregatable
      {inner, outer, &IID_ITestBar, CLASS_E_NOAGGREGATION},
      {inner, outer, &IID_IUnknown, S_OK},
  };
  for (const Case& c : cases) {
    IUnknown* p = nullptr;
    EXPECT_EQ(c.cf->CreateInstance(c.outer, *c.iid, reinterpret_cast<void**>(&p)), c.expected);
    EXPECT_EQ(p != nullptr, c.expected == S_OK);
    if (p) p->Release();
  }
  EXPECT_EQ(solo->CreateInstance(nullptr, IID_ITestFoo, nullptr), E_POINTER);
}

TEST(Aggregation, InnerDelegatesToOuter) {
  CComObject<COuter>* outer = nullptr;
  ASSERT_EQ(CComObject<COuter>::CreateInstance(&outer), S_OK);
  outer->AddRef();
  CComPtr<ITestBar> bar;
  ASSERT_EQ(outer->QueryInterface(&bar), S_OK);
  EXPECT_EQ(bar->Bar(), 5);
  // The inner ITestBar counts on the outer object and answers the outer's interfaces.
  EXPECT_EQ(outer->m_dwRef, 2);
  CComPtr<ITestFoo> foo;
  ASSERT_EQ(bar->QueryInterface(&foo), S_OK);
  EXPECT_EQ(foo->Foo(), 6);
  CComPtr<IUnknown> viaInner, viaOuter;
  bar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner));
  outer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaOuter));
  EXPECT_EQ(viaInner, viaOuter);
  viaInner.Release();
  viaOuter.Release();
  foo.Release();
  bar.Release();
  EXPECT_EQ(outer->Release(), 0u);
}

TEST(Module, ClassObjectsAndUnload) {
  const LONG before = _AtlModule.GetLockCount();
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_Unknown, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_TestFooBar, IID_IClassFactory, nullptr), E_POINTER);

  CComPtr<IClassFactory> cf = ClassObject(CLSID_TestFooBar);
  EXPECT_EQ(cf, ClassObject(CLSID_TestFooBar));  // created once and kept
  // A reference to a class object holds the module; the module's own does not.
  EXPECT_EQ(_AtlModule.GetLockCount(), before + 1);
  cf->LockServer(TRUE);
  cf.Release();
  EXPECT_EQ(_AtlModule.GetLockCount(), before + 1);
  ClassObject(CLSID_TestFooBar)->LockServer(FALSE);
  EXPECT_EQ(_AtlModule.GetLockCount(), before);
  if (before == 0) {
    EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_OK);
  }
}

TEST(ComPtr, OwnershipRules) {
  CComObject<CFooBar>* raw = nullptr;
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(&raw), S_OK);
  {
    CComPtr<ITestFoo> a(static_cast<ITestFoo*>(raw));
    EXPECT_EQ(raw->m_dwRef, 1);
    CComPtr<ITestFoo> b = a;
    EXPECT_EQ(raw->m_dwRef, 2);
    CComPtr<ITestFoo> c(std::move(b));
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(raw->m_dwRef, 2);
    ITestFoo* detached = c.Detach();
    EXPECT_EQ(raw->m_dwRef, 2);
    c.Attach(detached);
    CComPtr<ITestBar> bar;
    bar = a;  // another interface type: a query
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar.IsEqualObject(a));
    ITestFoo* copy = nullptr;
    EXPECT_EQ(a.CopyTo(&copy), S_OK);
    copy->Release();
    CComQIPtr<IClassFactory> none(a);
    EXPECT_FALSE(none);
    EXPECT_EQ(raw->m_dwRef, 3);
  }
}

}  // namespace
