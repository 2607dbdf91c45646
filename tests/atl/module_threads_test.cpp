#include <thread>
#include <vector>

#include "atl_fixture.h"

namespace {

KP_DEFINE_GUID(CLSID_TestThreaded, "5b0c1d3e-8f2a-4c61-9d47-0a1b2c3d4e20");

class CThreaded : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CThreaded, &CLSID_TestThreaded>,
                  public ITestFoo {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CThreaded)
  COM_INTERFACE_ENTRY(ITestFoo)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Foo() override { return 7; }
};
OBJECT_ENTRY_AUTO(CLSID_TestThreaded, CThreaded)

TEST(ModuleThreads, ClassObjectCreatedOnceUnderConcurrentRequests) {
  constexpr int kThreads = 8;
  std::vector<IClassFactory*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      _AtlModule.DllGetClassObject(CLSID_TestThreaded, IID_IClassFactory, reinterpret_cast<void**>(&got[i]));
      ITestFoo* foo = nullptr;
      if (got[i] && SUCCEEDED(got[i]->CreateInstance(nullptr, IID_ITestFoo, reinterpret_cast<void**>(&foo)))) {
        foo->Foo();
        foo->Release();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(got[i], nullptr);
    EXPECT_EQ(got[i], got[0]);
  }
  for (auto* cf : got) cf->Release();
}

}  // namespace
