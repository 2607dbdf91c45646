#include <vector>

#include "atl_fixture.h"

namespace {

// A sink of ITestBar events that counts them.
class CBarSink : public CComObjectRootEx<CComMultiThreadModel>, public ITestBar {
 public:
  BEGIN_COM_MAP(CBarSink)
  COM_INTERFACE_ENTRY(ITestBar)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Bar() override { return ++calls; }
  LONG calls = 0;
};

class CFooSink : public CComObjectRootEx<CComMultiThreadModel>, public ITestFoo {
 public:
  BEGIN_COM_MAP(CFooSink)
  COM_INTERFACE_ENTRY(ITestFoo)
  END_COM_MAP()
  LONG STDMETHODCALLTYPE Foo() override { return 0; }
};

// ITestBar events on a growing list, ITestFoo events on a list of one.  Advise is wrapped as
// an owner would; an override serves every point of the class, so the wrapper picks the base.
class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public IConnectionPointContainerImpl<CSource>,
                public IConnectionPointImpl<CSource, &IID_ITestBar>,
                public IConnectionPointImpl<CSource, &IID_ITestFoo, CComUnkArray<1>> {
 public:
  using BarPoint = IConnectionPointImpl<CSource, &IID_ITestBar>;
  BEGIN_COM_MAP(CSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CSource)
  CONNECTION_POINT_ENTRY(IID_ITestBar)
  CONNECTION_POINT_ENTRY(IID_ITestFoo)
  END_CONNECTION_POINT_MAP()

  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    ++wrappedAdvises;
    CComPtr<ITestBar> bar;
    if (sink && SUCCEEDED(sink->QueryInterface(&bar))) return BarPoint::Advise(sink, cookie);
    return IConnectionPointImpl<CSource, &IID_ITestFoo, CComUnkArray<1>>::Advise(sink, cookie);
  }
  // Fires the way owners do: each sink copied out under the owner's lock.
  int FireBar() {
    int fired = 0;
    for (int i = 0; i < BarPoint::m_vec.GetSize(); ++i) {
      Lock();
      CComPtr<IUnknown> sink = BarPoint::m_vec.GetAt(i);
      Unlock();
      if (sink) {
        static_cast<ITestBar*>(sink.p)->Bar();
        ++fired;
      }
    }
    return fired;
  }
  int wrappedAdvises = 0;
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CComObject<CSource>::CreateInstance(&source_), S_OK);
    source_->AddRef();
    ASSERT_EQ(source_->QueryInterface(&container_), S_OK);
    ASSERT_EQ(container_->FindConnectionPoint(IID_ITestBar, &bar_), S_OK);
  }
  void TearDown() override {
    bar_.Release();
    container_.Release();
    if (source_) source_->Release();
  }
  static CComObject<CBarSink>* NewSink() {
    CComObject<CBarSink>* s = nullptr;
    CComObject<CBarSink>::CreateInstance(&s);
    s->AddRef();
    return s;
  }
  CComObject<CSource>* source_ = nullptr;
  CComPtr<IConnectionPointContainer> container_;
  CComPtr<IConnectionPoint> bar_;
};

TEST_F(ConnectionPointTest, FindsPointsAndDescribesThem) {
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(container_->FindConnectionPoint(IID_IClassFactory, &none), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(none, nullptr);
  IID iid{};
  EXPECT_EQ(bar_->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ITestBar);
  CComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(bar_->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, container_);
  // The point is an object of its own that counts on its owner.
  CComPtr<IConnectionPoint> self;
  EXPECT_EQ(bar_->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, bar_);
  CComPtr<IConnectionPointContainer> notThere;
  EXPECT_EQ(bar_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);

  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container_->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], bar_.p);
  got[0]->Release();
  got[1]->Release();
}

TEST_F(ConnectionPointTest, CookiesAndErrorCodes) {
  CComObject<CBarSink>* sinks[3] = {NewSink(), NewSink(), NewSink()};
  DWORD cookie = 99;
  CComPtr<IUnknown> wrongSink(static_cast<IUnknown*>(static_cast<IConnectionPointContainer*>(source_)));
  EXPECT_EQ(bar_->Advise(wrongSink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(bar_->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(bar_->Advise(sinks[0], nullptr), E_POINTER);

  DWORD c[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(bar_->Advise(sinks[i], &c[i]), S_OK);
  EXPECT_EQ(c[0], 1u);
  EXPECT_EQ(c[1], 2u);
  EXPECT_EQ(c[2], 3u);
  EXPECT_EQ(source_->wrappedAdvises, 6);  // every Advise went through the owner's wrapper
  EXPECT_EQ(source_->FireBar(), 3);

  EXPECT_EQ(bar_->Unadvise(2), S_OK);
  EXPECT_EQ(bar_->Unadvise(2), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(bar_->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(bar_->Unadvise(77), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sinks[1]->m_dwRef, 1);  // the point's reference went back
  DWORD again = 0;
  EXPECT_EQ(bar_->Advise(sinks[1], &again), S_OK);
  EXPECT_EQ(again, 2u);  // the free slot is reused

  for (auto* s : sinks) s->Release();
}

TEST_F(ConnectionPointTest, FixedListRefusesBeyondItsSize) {
  CComPtr<IConnectionPoint> foo;
  ASSERT_EQ(container_->FindConnectionPoint(IID_ITestFoo, &foo), S_OK);
  CComObject<CFooSink>* a = nullptr;
  CComObject<CFooSink>* b = nullptr;
  CComObject<CFooSink>::CreateInstance(&a);
  CComObject<CFooSink>::CreateInstance(&b);
  a->AddRef();
  b->AddRef();
  DWORD ca = 0, cb = 5;
  EXPECT_EQ(foo->Advise(a, &ca), S_OK);
  EXPECT_EQ(foo->Advise(b, &cb), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(b->m_dwRef, 1);
  EXPECT_EQ(foo->Unadvise(ca), S_OK);
  EXPECT_EQ(foo->Advise(b, &cb), S_OK);
  EXPECT_EQ(cb, 1u);
  a->Release();
  b->Release();
}

TEST_F(ConnectionPointTest, EnumeratesConnections) {
  CComObject<CBarSink>* sinks[3] = {NewSink(), NewSink(), NewSink()};
  DWORD c = 0;
  for (auto* s : sinks) bar_->Advise(s, &c);
  bar_->Unadvise(2);

  CComPtr<IEnumConnections> e;
  ASSERT_EQ(bar_->EnumConnections(&e), S_OK);
  CONNECTDATA cd[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, 1u);
  EXPECT_EQ(cd[1].dwCookie, 3u);
  EXPECT_EQ(cd[1].pUnk, static_cast<IUnknown*>(static_cast<ITestBar*>(sinks[2])));
  for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();

  EXPECT_EQ(e->Next(2, cd, nullptr), E_POINTER);  // more than one needs a count
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  CComPtr<IEnumConnections> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  ASSERT_EQ(clone->Next(1, cd, nullptr), S_OK);  // the clone kept the position
  EXPECT_EQ(cd[0].dwCookie, 3u);
  cd[0].pUnk->Release();
  EXPECT_EQ(clone->Next(1, cd, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  for (auto* s : sinks) s->Release();
}

TEST_F(ConnectionPointTest, SinksAreReleasedWithTheOwner) {
  CComObject<CBarSink>* sink = NewSink();
  DWORD c = 0;
  ASSERT_EQ(bar_->Advise(sink, &c), S_OK);
  EXPECT_EQ(sink->m_dwRef, 2);
  bar_.Release();
  container_.Release();
  source_->Release();
  source_ = nullptr;
  EXPECT_EQ(sink->m_dwRef, 1);
  sink->Release();
}

}  // namespace
