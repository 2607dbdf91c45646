// The dispatcher as a host meets it: an event source of the component's shape (a connection
// point whose connections are registered with a host dispatcher) and a host that connects a
// sink, receives the source's events and flushes them through IZEventControl.
#include <platform/com/typelib.h>
#include <platform/win32/module.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/znamespaces.h>
#include <platform/zhost/ztransfer.h>

#include "zevent_fixture.h"

namespace {

class ATL_NO_VTABLE CTestSource : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IConnectionPointContainerImpl<CTestSource>,
                                  public IConnectionPointImpl<CTestSource, &IID__IZEvents>,
                                  public IZEventControl {
 public:
  BEGIN_COM_MAP(CTestSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IZEventControl)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CTestSource)
  CONNECTION_POINT_ENTRY(IID__IZEvents)
  END_CONNECTION_POINT_MAP()

  using Point = IConnectionPointImpl<CTestSource, &IID__IZEvents>;

  HRESULT FinalConstruct() {
    return dispatcher_.CreateInstance(CLSID_ZEventDispatcher, nullptr, CLSCTX_INPROC_SERVER);
  }

  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    HRESULT hr = Point::Advise(sink, cookie);
    if (FAILED(hr)) return hr;
    hr = dispatcher_->AddListener(sink, *cookie);
    if (FAILED(hr)) {
      Point::Unadvise(*cookie);
      *cookie = 0;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    HRESULT hr = Point::Unadvise(cookie);
    HRESULT removed = dispatcher_->RemoveListener(cookie);
    return FAILED(hr) ? hr : removed;
  }
  HRESULT STDMETHODCALLTYPE FlushEvents(VARIANT timeout, VARIANT_BOOL* done) override {
    return dispatcher_->FlushEvents(timeout, done);
  }
  HRESULT Raise(LONG index) { return dispatcher_->DispatchEvent(EventVariant(index)); }
  HRESULT Raise(const VARIANT& event) { return dispatcher_->DispatchEvent(event); }

 private:
  IZEventDispatcherPtr dispatcher_;
};

// A source object and its connection point, as the host finds them.
class HostEventsThreads : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    ASSERT_EQ(CComObject<CTestSource>::CreateInstance(&raw), S_OK);
    ASSERT_EQ(raw->QueryInterface(&container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID__IZEvents, &point), S_OK);
  }
  void TearDown() override {
    point.Release();
    container.Release();
    DispatcherTest::TearDown();
  }
  CComObject<CTestSource>* raw = nullptr;
  CComPtr<IConnectionPointContainer> container;
  CComPtr<IConnectionPoint> point;
};

TEST_F(HostEventsThreads, SinkConnectedThroughTheConnectionPointReceivesEventsInOrder) {
  auto sink = CTestSink::Make();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<_IZEvents*>(sink), &cookie), S_OK);
  DWORD refused = 1;
  EXPECT_EQ(point->Advise(CTestEvent::Make(0), &refused), CONNECT_E_CANNOTCONNECT);

  for (LONG i = 0; i < 50; ++i) ASSERT_EQ(raw->Raise(i), S_OK);
  IZEventControlPtr control(container.p);
  ASSERT_TRUE(control);
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(control->FlushEvents(CComVariant(static_cast<int>(DISP_E_PARAMNOTFOUND), VT_ERROR), &done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  std::vector<LONG> expected;
  for (LONG i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(sink->Seen(), expected);

  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  ASSERT_EQ(raw->Raise(99), S_OK);
  ASSERT_EQ(control->FlushEvents(CComVariant(10000), &done), S_OK);
  EXPECT_EQ(sink->Seen(), expected);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(HostEventsThreads, FailedRegistrationLeavesNoConnection) {
  kp::zhost::testing::FailDispatcherMethod(kp::zhost::testing::DispatcherMethod::AddListener, E_ACCESSDENIED);
  auto sink = CTestSink::Make();
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<_IZEvents*>(sink), &cookie), E_ACCESSDENIED);
  CComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(&connections), S_OK);
  CONNECTDATA cd{};
  EXPECT_EQ(connections->Next(1, &cd, nullptr), S_FALSE);
}

// The whole path with the host's own items: items and a list made by class id, events
// raised from them, received in order as copies, flushed.
TEST_F(HostEventsThreads, HostItemsTravelAsEventsInOrder) {
  using namespace kp::zhost;
  auto sink = CTestSink::Make();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<_IZEvents*>(sink), &cookie), S_OK);

  IZEnumPtr list = NewEnum();
  for (LONG i = 0; i < 20; ++i) {
    IZItemPtr item = NewItem();
    SetValueById(Properties(item), u"EventType", ZNS_TRANSFER_EVENT, _variant_t(i));
    Add(list, item);
  }
  for (LONG i = 0; i < Count(list); ++i) {
    _variant_t element = Item(list, i);
    ASSERT_EQ(raw->Raise(element), S_OK);
    // The host reuses its item at once: the event already queued keeps its own values.
    IZItemPtr item(element.punkVal);
    SetValueById(Properties(item), u"EventType", ZNS_TRANSFER_EVENT, _variant_t(-1));
  }
  IZEventControlPtr control(container.p);
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(control->FlushEvents(CComVariant(10000), &done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);

  auto events = sink->Events();
  ASSERT_EQ(events.size(), 20u);
  for (LONG i = 0; i < 20; ++i) {
    IZItemPtr got(events[i].punkVal);
    ASSERT_TRUE(got);
    EXPECT_EQ(GetValueById(Properties(got), u"EventType", ZNS_TRANSFER_EVENT).lVal, i);
  }
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

// The transfer and event libraries embedded in kp_zhost describe the declared interfaces.
TEST(ZHostTypeLibraries, DescribeTheDeclaredInterfaces) {
  ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
  char16_t path[1024] = {};
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(u"kp_zhost"), path, 1024), 0u);
  const struct {
    UINT resource;
    GUID libid;
    std::vector<GUID> interfaces;
  } libraries[] = {
      {kZTransferTypeLibResource,
       LIBID_ZTransferLib,
       {IID_IZTransferInfo, IID_IZTransfer, IID_IZEventControl, IID_IZTransferEnum, IID_IZTransferEnum2}},
      {kZEventTypeLibResource, LIBID_ZEventLib, {IID_IZEventDispatcher, IID__IZEvents, CLSID_ZEventDispatcher}},
  };
  for (const auto& lib : libraries) {
    std::u16string file = std::u16string(path) + u"\\" + static_cast<char16_t>(u'0' + lib.resource);
    CComPtr<ITypeLib> tlb;
    ASSERT_EQ(LoadTypeLib(file.c_str(), &tlb), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(tlb->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, lib.libid);
    tlb->ReleaseTLibAttr(attr);
    for (const GUID& iid : lib.interfaces) {
      CComPtr<ITypeInfo> info;
      EXPECT_EQ(tlb->GetTypeInfoOfGuid(iid, &info), S_OK);
    }
  }
  // The dispatch ids the dispatcher's IDispatch answers are those of its description.
  CComPtr<ITypeLib> events;
  ASSERT_EQ(LoadTypeLib((std::u16string(path) + u"\\3").c_str(), &events), S_OK);
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(events->GetTypeInfoOfGuid(IID_IZEventDispatcher, &info), S_OK);
  const struct {
    const char16_t* name;
    DISPID id;
  } members[] = {{u"AddListener", 1}, {u"RemoveListener", 2}, {u"DispatchEvent", 7}, {u"FlushEvents", 10}};
  for (const auto& m : members) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, m.id) << "member";
  }
}

}  // namespace
