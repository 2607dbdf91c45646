// CZMTPTransfer: events and WPD callbacks (being written).
#include "zmtptransfer/zmtptransferobj.h"

void CZMTPTransfer::DispatchStatusEvent(LONG, LONG, LONG, IZItem*, const CStringW&) {}
void CZMTPTransfer::DispatchErrorEvent(LONG, const CStringW&) {}
void CZMTPTransfer::DispatchDeviceEvent(LONG) {}
void CZMTPTransfer::DispatchProgressEvent(LONG, ULONGLONG, ULONGLONG, IZItem*) {}
CZMTPTransfer::SZEventSource CZMTPTransfer::CurrentEventSource() const { return {}; }
void CZMTPTransfer::DispatchStatusEvent(const SZEventSource&, LONG, LONG, LONG, IZItem*, const CStringW&) {}
void CZMTPTransfer::DispatchErrorEvent(const SZEventSource&, LONG, const CStringW&) {}
HRESULT CZMTPTransfer::OnStart(REFGUID) { return S_OK; }
HRESULT CZMTPTransfer::OnProgress(REFGUID, IPortableDeviceValuesCollection*) { return S_OK; }
HRESULT CZMTPTransfer::OnEnd(REFGUID, HRESULT) { return S_OK; }
HRESULT CZMTPTransfer::OnEvent(IPortableDeviceValues*) { return S_OK; }
