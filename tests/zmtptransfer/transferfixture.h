// A transfer object as the host gets it, against the simulated phone "p1" of devicefixture.h:
// the inner callback class in the process's class table (the module's registration is not
// there yet), transfer objects made by class factory, listeners on their connection point,
// and the COM error document of a failed call.
//
// CTestTransfer is the transfer object with the worker side of two operations given by the
// test (work_), entries for them built on the shared frame, and a count of live objects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <platform/atl/atlbase.h>
#include <platform/com/errorinfo.h>
#include <platform/win32/thread.h>
#include <platform/zhost/zeventtesting.h>
#include <platform/zhost/znamespaces.h>

#include "../wpd/eventsink.h"
#include "devicefixture.h"
#include "zmtptransfer/_zinnermtpcallback.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj.h"

namespace ztest {

// A listener that keeps every event item it gets.
class CEventSink : public CComObjectRootEx<CComMultiThreadModel>,
                   public IDispatchImpl<_IZEvents, &IID__IZEvents, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CEventSink)
  COM_INTERFACE_ENTRY(_IZEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT STDMETHODCALLTYPE OnEvent(VARIANT event) override {
    CComPtr<IZItem> item;
    if ((event.vt == VT_UNKNOWN || event.vt == VT_DISPATCH) && event.punkVal)
      event.punkVal->QueryInterface(&item);
    {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(item);
    }
    changed_.notify_all();
    return S_OK;
  }
  std::vector<CComPtr<IZItem>> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // True once n events arrived (within 10 s).
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  IUnknown* Unknown() { return static_cast<_IZEvents*>(this); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CComPtr<IZItem>> events_;
};

// An event's properties, one "name@namespace=type:value" text each, in the item's order.
// The namespaces are the short names "event" and "mtp"; "Item" values read "item" for
// `item` and "null" for a NULL pointer.
std::vector<std::u16string> EventText(IZItem* event, IUnknown* item = nullptr);
// A property of an event in the event namespace.
CComVariant EventValue(IZItem* event, const char16_t* name);

// The error document of the thread's COM error information (after a call that failed).
CKException ComErrorDocument();
// The code of the newest error entry of the last failed call; 0 when hr is a success.
LONG ComErrorCode(HRESULT hr);

template <class C>
CComPtr<C> MakeObject() {
  CComObject<C>* p = nullptr;
  EXPECT_EQ(CComObject<C>::CreateInstance(&p), S_OK);
  return CComPtr<C>(p);
}

class CTestTransfer : public CZMTPTransfer {
 public:
  using Work = std::function<void(CTestTransfer& self, IZEnum* pList)>;

  CTestTransfer() { ++live_; }
  IUnknown* Unknown() { return static_cast<IZMTPTransfer*>(this); }
  ~CTestTransfer() override { --live_; }

  // Operation 2 with a result list, and operation 4 with an item list, through the shared
  // frame: object lock, initialised, busy claim, then the start of the worker.
  HRESULT STDMETHODCALLTYPE Enum(VARIANT varFlags, VARIANT /*varFilter*/, IZEnum** ppResult) override {
    KCATCH_BEGIN(u"CTestTransfer::Enum")
      CKLockHolder holder(m_lockObject);
      CheckIsInitialized();
      CZBusyClaim claim(*this);
      StartOperation(claim, TransferOperationEnum, nullptr, varFlags, ppResult);
      return S_OK;
    KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
  }
  HRESULT STDMETHODCALLTYPE Delete(IUnknown* piItems, VARIANT varFlags) override {
    KCATCH_BEGIN(u"CTestTransfer::Delete")
      CKLockHolder holder(m_lockObject);
      CheckIsInitialized();
      CZBusyClaim claim(*this);
      StartOperation(claim, TransferOperationDelete, piItems, varFlags, nullptr);
      return S_OK;
    KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
  }
  void EnumItems(IZEnum* pResult) override { Run(pResult); }
  void DeleteItems(IZEnum* pItems) override { Run(pItems); }

  using CZMTPTransfer::Done;
  using CZMTPTransfer::DoneItemCount;
  using CZMTPTransfer::m_bAsynchronous;
  using CZMTPTransfer::m_eventOperationDone;
  using CZMTPTransfer::m_spInnerCallback;
  using CZMTPTransfer::Total;
  using CZMTPTransfer::TotalItemCount;
  using CZMTPTransfer::CheckDeviceConnected;
  using CZMTPTransfer::DispatchDeviceEvent;
  using CZMTPTransfer::DispatchErrorEvent;
  using CZMTPTransfer::DispatchProgressEvent;
  using CZMTPTransfer::DispatchStatusEvent;
  using CZMTPTransfer::EndsOnlyItem;
  using CZMTPTransfer::IsAborted;
  using CZMTPTransfer::IsAcceptedType;
  using CZMTPTransfer::IsBusy;
  using CZMTPTransfer::IsContentTypeSupportedByTransfer;
  using CZMTPTransfer::IsPlaylistItem;
  using CZMTPTransfer::ReportItemFailure;
  using CZMTPTransfer::SetAborted;
  using CZMTPTransfer::SetBusy;
  using CZMTPTransfer::UpdateAcceptedTypesIfNecessary;

  Work work_;
  static inline std::atomic<int> live_{0};

 private:
  void Run(IZEnum* pList) {
    KCATCH_BEGIN(u"CTestTransfer::Run")
      if (work_) work_(*this, pList);
    KCATCH_END_RETHROW
  }
};

class TransferTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(_CZInnerMTPCallback::_ClassFactoryCreatorClass::CreateInstance(
                  reinterpret_cast<void*>(&_CZInnerMTPCallback::_CreatorClass::CreateInstance), IID_IClassFactory,
                  reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID__ZInnerMTPCallback, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &classCookie_),
              S_OK);
    config_ = NewItem();
  }
  void TearDown() override {
    transfer_.Release();
    config_.Release();
    kp::SetSleepHook({});
    kp::zhost::testing::ResetDispatcherHooks();
    EXPECT_TRUE(kp::zhost::testing::WaitForDeliveryThreads(10000));
    if (classCookie_) CoRevokeClassObject(classCookie_);
    PhoneTest::TearDown();
  }

  static CComPtr<IZItem> NewItem() {
    IZItemPtr item = kp::zhost::NewItem();
    return CComPtr<IZItem>(item.GetInterfacePtr());
  }
  static void SetConfig(IZItem* item, const char16_t* name, const VARIANT& value, LONG ns = ZNS_TRANSFER_CONFIG) {
    kp::zhost::SetValueById(kp::zhost::Properties(item), name, ns, _variant_t(value));
  }
  static std::u16string ConfigText(IZItem* item, const char16_t* name, LONG ns = ZNS_TRANSFER_CONFIG) {
    _variant_t v = kp::zhost::GetValueById(kp::zhost::Properties(item), name, ns);
    return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not text>";
  }

  // A transfer object made by its class factory, as the enumerator makes it.
  static CComPtr<IZMTPTransfer> NewTransfer() {
    CComPtr<IZMTPTransfer> transfer;
    EXPECT_EQ(CZMTPTransfer::_CreatorClass::CreateInstance(nullptr, IID_IZMTPTransfer,
                                                           reinterpret_cast<void**>(&transfer)),
              S_OK);
    return transfer;
  }
  // transfer_: a test transfer initialised with the phone and config_.
  void InitTestTransfer() {
    transfer_ = MakeObject<CTestTransfer>();
    ASSERT_TRUE(transfer_);
    ASSERT_EQ(transfer_->Init(device_, config_, CComBSTR(u"ignored")), S_OK);
  }
  template <class I>
  CComPtr<I> As(IUnknown* p) {
    CComPtr<I> q;
    EXPECT_EQ(p->QueryInterface(KP_UUIDOF(I), reinterpret_cast<void**>(&q)), S_OK);
    return q;
  }
  // The sink connected to the object's connection point; its cookie in *cookie.
  static DWORD Connect(IUnknown* transfer, CEventSink* sink) {
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(transfer->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID__IZEvents, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->Unknown(), &cookie), S_OK);
    return cookie;
  }
  static HRESULT Disconnect(IUnknown* transfer, DWORD cookie) {
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(transfer->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID__IZEvents, &point), S_OK);
    return point->Unadvise(cookie);
  }
  // Every event raised so far was delivered.
  static void Flush(IUnknown* transfer) {
    CComPtr<IZEventControl> control;
    ASSERT_EQ(transfer->QueryInterface(&control), S_OK);
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(control->FlushEvents(CComVariant(10000), &done), S_OK);
    ASSERT_EQ(done, VARIANT_TRUE);
  }
  // A sink of the WPD device itself, advised after the transfer's registration: once it has
  // seen an event, the transfer's callback has had it too (one thread delivers each event to
  // the sinks in the order they were advised).
  struct DeviceBarrier {
    explicit DeviceBarrier(IPortableDevice* device) : device_(device), cookie_(kp::wpdsim::test::Advise(device, sink_)) {}
    ~DeviceBarrier() { device_->Unadvise(cookie_.c_str()); }
    bool WaitFor(size_t n) { return sink_->WaitFor(n); }
    IPortableDevice* device_;
    kp::wpdsim::test::SinkRef sink_;
    std::u16string cookie_;
  };

  CComPtr<CTestTransfer> transfer_;
  CComPtr<IZItem> config_;
  DWORD classCookie_ = 0;
};

}  // namespace ztest
