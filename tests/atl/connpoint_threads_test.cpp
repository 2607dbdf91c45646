#include <atomic>
#include <thread>
#include <vector>

#include "atl_fixture.h"

namespace {

class CCountingSink : public CComObjectRootEx<CComMultiThreadModel>, public ITestBar {
 public:
  BEGIN_COM_MAP(CCountingSink)
  COM_INTERFACE_ENTRY(ITestBar)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Bar() override { return ++calls; }
  std::atomic<LONG> calls{0};
};

class CBarSource : public CComObjectRootEx<CComMultiThreadModel>,
                   public IConnectionPointContainerImpl<CBarSource>,
                   public IConnectionPointImpl<CBarSource, &IID_ITestBar> {
 public:
  BEGIN_COM_MAP(CBarSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CBarSource)
  CONNECTION_POINT_ENTRY(IID_ITestBar)
  END_CONNECTION_POINT_MAP()

  void Fire() {
    for (int i = 0;; ++i) {
      Lock();
      if (i >= m_vec.GetSize()) {
        Unlock();
        return;
      }
      CComPtr<IUnknown> sink = m_vec.GetAt(i);
      Unlock();
      if (sink) static_cast<ITestBar*>(sink.p)->Bar();
    }
  }
};

TEST(ConnectionPointThreads, AdviseUnadviseAndFireAtOnce) {
  CComObject<CBarSource>* source = nullptr;
  ASSERT_EQ(CComObject<CBarSource>::CreateInstance(&source), S_OK);
  source->AddRef();
  CComPtr<IConnectionPoint> point;
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(source->QueryInterface(&container), S_OK);
  ASSERT_EQ(container->FindConnectionPoint(IID_ITestBar, &point), S_OK);

  std::atomic<bool> stop{false};
  std::thread firer([&] {
    while (!stop) source->Fire();
  });
  std::vector<std::thread> advisers;
  for (int t = 0; t < 4; ++t)
    advisers.emplace_back([&] {
      CComObject<CCountingSink>* sink = nullptr;
      CComObject<CCountingSink>::CreateInstance(&sink);
      sink->AddRef();
      for (int i = 0; i < 200; ++i) {
        DWORD cookie = 0;
        if (point->Advise(static_cast<ITestBar*>(sink), &cookie) == S_OK) point->Unadvise(cookie);
      }
      sink->Release();
    });
  for (auto& t : advisers) t.join();
  stop = true;
  firer.join();

  CComPtr<IEnumConnections> e;
  ASSERT_EQ(point->EnumConnections(&e), S_OK);
  CONNECTDATA cd{};
  EXPECT_EQ(e->Next(1, &cd, nullptr), S_FALSE);  // every connection was undone
  e.Release();
  point.Release();
  container.Release();
  EXPECT_EQ(source->Release(), 0u);
}

}  // namespace
