// CZMTPTransfer: the operation model (being written).
#include "zmtptransfer/zmtptransferobj.h"

CZMTPTransfer::CZBusyClaim::CZBusyClaim(CZMTPTransfer& owner) : m_owner(owner) { m_owner.ClaimBusy(); }
CZMTPTransfer::CZBusyClaim::~CZBusyClaim() { if (m_bHeld) m_owner.SetBusy(false); }
bool CZMTPTransfer::IsBusy() { return m_bBusy; }
void CZMTPTransfer::SetBusy(bool b) { m_bBusy = b; }
void CZMTPTransfer::ClaimBusy() {}
bool CZMTPTransfer::IsAborted() { return m_bAborted; }
void CZMTPTransfer::SetAborted(bool b) { m_bAborted = b; }
void CZMTPTransfer::StartOperation(CZBusyClaim&, LONG, IUnknown*, const VARIANT&, IZEnum**) {}
void CZMTPTransfer::WorkerProc(void*) {}
LONG CZMTPTransfer::ReadFlags(const VARIANT&) { return 0; }
void CZMTPTransfer::CheckDeviceConnected() {}
bool CZMTPTransfer::EndsOnlyItem(const CKException&, std::initializer_list<LONG>) { return false; }
void CZMTPTransfer::ReportItemFailure(LONG, LONG, IZItem*, const CKException&) {}
HRESULT CZMTPTransfer::Abort(VARIANT) { return S_OK; }
