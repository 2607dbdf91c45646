// CZMTPTransfer: the status, error, device and progress events, and the WPD callbacks that
// the inner callback object forwards.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"

#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <algorithm>

namespace {

// One property of an event item, in the event namespace or the MTP namespace.
void SetEventValue(IZItem* pEvent, const char16_t* pszName, const VARIANT& value) {
  CZItemAccess::SetValue(pEvent, pszName, CStringW(kp::zhost::kNsTransferEvent), value);
}
void SetAsynchronous(IZItem* pEvent, bool bAsynchronous) {
  CZItemAccess::SetValue(pEvent, MTP_ASYNCHRONOUS_OPERATION, CStringW(kp::zhost::kNsTransferMtp),
                         CComVariant(bAsynchronous));
}
// "Item" (VT_UNKNOWN, possibly NULL): the item itself, not a copy.
void SetItem(IZItem* pEvent, IZItem* pItem) {
  CComVariant value;
  value.vt = VT_UNKNOWN;
  value.punkVal = pItem;
  if (pItem) pItem->AddRef();
  SetEventValue(pEvent, u"Item", value);
}
void SetSource(IZItem* pEvent, const CStringW& strSerialNumber, const CStringW& strPnPID) {
  SetEventValue(pEvent, u"SerialNumber", zobj::TextValue(strSerialNumber));
  SetEventValue(pEvent, u"PnPID", zobj::TextValue(strPnPID));
}
CComVariant I8Value(ULONGLONG n) { return CComVariant(static_cast<LONGLONG>(n)); }

bool IsItemEvent(LONG nEventType) {
  return nEventType == TransferEventItemSent || nEventType == TransferEventItemReceived ||
         nEventType == TransferEventItemDeleted;
}

}  // namespace

CZMTPTransfer::SZEventSource CZMTPTransfer::CurrentEventSource() const {
  return SZEventSource{m_strSerialNumber, m_strPnPID, m_bAsynchronous};
}

// A new event item from the object's class-factory cache; NULL when the object is no item.
CComPtr<IZItem> CZMTPTransfer::NewEventItem() {
  KCATCH_BEGIN(u"CZMTPTransfer::NewEventItem")
    CComPtr<IUnknown> spCreated = m_classFactory.CreateObject(CLSID_ZItem, CZItemAccess::ITEM_CLASS);
    CComPtr<IZItem> spEvent;
    zobj::QueryOrNull(spCreated, &spEvent.p);
    return spEvent;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::DispatchStatusEvent(LONG nMethod, LONG nEventType, LONG nItemStatus, IZItem* pItem,
                                        const CStringW& strErrorXML) {
  DispatchStatusEvent(CurrentEventSource(), nMethod, nEventType, nItemStatus, pItem, strErrorXML);
}

void CZMTPTransfer::DispatchStatusEvent(const SZEventSource& source, LONG nMethod, LONG nEventType,
                                        LONG nItemStatus, IZItem* pItem, const CStringW& strErrorXML) {
  KCATCH_BEGIN(u"CZMTPTransfer::DispatchStatusEvent")
    ZOBJ_TIMER(u"");
    CComPtr<IZItem> spEvent = NewEventItem();
    SetEventValue(spEvent, u"Method", CComVariant(nMethod));
    SetEventValue(spEvent, u"EventType", CComVariant(nEventType));
    if (IsItemEvent(nEventType) && nItemStatus != TransferItemStatusNone)
      SetEventValue(spEvent, u"ItemStatus", CComVariant(nItemStatus));
    if (IsItemEvent(nEventType) && !strErrorXML.IsEmpty())
      SetEventValue(spEvent, u"ErrorXML", zobj::TextValue(strErrorXML));
    SetSource(spEvent, source.strSerialNumber, source.strPnPID);
    SetItem(spEvent, pItem);
    SetAsynchronous(spEvent, source.bAsynchronous);
    DispatchEvent(spEvent);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::DispatchErrorEvent(LONG nMethod, const CStringW& strErrorXML) {
  DispatchErrorEvent(CurrentEventSource(), nMethod, strErrorXML);
}

void CZMTPTransfer::DispatchErrorEvent(const SZEventSource& source, LONG nMethod, const CStringW& strErrorXML) {
  KCATCH_BEGIN(u"CZMTPTransfer::DispatchErrorEvent")
    CComPtr<IZItem> spEvent = NewEventItem();
    SetEventValue(spEvent, u"Method", CComVariant(nMethod));
    SetEventValue(spEvent, u"EventType", CComVariant(static_cast<LONG>(TransferEventError)));
    SetSource(spEvent, source.strSerialNumber, source.strPnPID);
    SetEventValue(spEvent, u"ErrorXML", zobj::TextValue(strErrorXML));
    SetAsynchronous(spEvent, source.bAsynchronous);
    DispatchEvent(spEvent);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::DispatchDeviceEvent(LONG nDeviceEvent) {
  KCATCH_BEGIN(u"CZMTPTransfer::DispatchDeviceEvent")
    CComPtr<IZItem> spEvent = NewEventItem();
    SetEventValue(spEvent, u"DeviceEvent", CComVariant(nDeviceEvent));
    SetSource(spEvent, m_strSerialNumber, m_strPnPID);
    DispatchEvent(spEvent);
  KCATCH_END_RETHROW
}

void CZMTPTransfer::DispatchProgressEvent(LONG nMethod, ULONGLONG nDoneItem, ULONGLONG nTotalItem, IZItem* pItem) {
  KCATCH_BEGIN(u"CZMTPTransfer::DispatchProgressEvent")
    ZOBJ_TIMER(u"");
    if (Total == 0) return;
    const SZEventSource source = CurrentEventSource();
    CComPtr<IZItem> spEvent = NewEventItem();
    SetEventValue(spEvent, u"Method", CComVariant(nMethod));
    SetEventValue(spEvent, u"EventType", CComVariant(static_cast<LONG>(TransferEventProgress)));
    SetSource(spEvent, source.strSerialNumber, source.strPnPID);
    SetEventValue(spEvent, u"Done", I8Value(std::min(Done, Total)));
    SetEventValue(spEvent, u"Total", I8Value(Total));
    SetEventValue(spEvent, u"DoneItemCount", I8Value(DoneItemCount));
    SetEventValue(spEvent, u"TotalItemCount", I8Value(TotalItemCount));
    if (pItem) {
      SetEventValue(spEvent, u"DoneItem", I8Value(std::min(nDoneItem, nTotalItem)));
      SetEventValue(spEvent, u"TotalItem", I8Value(nTotalItem));
      SetItem(spEvent, pItem);
    }
    SetAsynchronous(spEvent, source.bAsynchronous);
    DispatchEvent(spEvent);
  KCATCH_END_RETHROW
}

// ---- WPD callbacks ----

HRESULT CZMTPTransfer::OnEvent(IPortableDeviceValues* pEventParameters) {
  KCATCH_BEGIN(u"CZMTPTransfer::OnEvent")
    CKLockHolder holder(m_lockObject);
    DWORD nCount = 0;
    if (!pEventParameters || FAILED(pEventParameters->GetCount(&nCount))) return S_OK;
    GUID guidEvent = GUID_NULL;
    if (FAILED(pEventParameters->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &guidEvent))) return S_OK;
    LONG nDeviceEvent = 0;
    if (guidEvent == WPD_EVENT_DEVICE_REMOVED)
      nDeviceEvent = DeviceEventRemoval;
    else if (guidEvent == WPD_EVENT_DEVICE_RESET)
      nDeviceEvent = DeviceEventReset;
    else
      return S_OK;
    // The running operation stops at its next abort check.
    if (IsBusy()) SetAborted(true);
    UnregisterForEventNotifications();
    DispatchDeviceEvent(nDeviceEvent);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IPortableDeviceEventCallback)
}

// No bulk property request is ever queued: WPD never calls these.
HRESULT CZMTPTransfer::OnStart(REFGUID /*pContext*/) { return S_OK; }
HRESULT CZMTPTransfer::OnProgress(REFGUID /*pContext*/, IPortableDeviceValuesCollection* /*pResults*/) { return S_OK; }
HRESULT CZMTPTransfer::OnEnd(REFGUID /*pContext*/, HRESULT /*hrStatus*/) { return S_OK; }
