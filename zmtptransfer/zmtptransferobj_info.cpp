// CZMTPTransfer: information and configuration (being written).
#include "zmtptransfer/zmtptransferobj.h"

HRESULT CZMTPTransfer::get_Configuration(IZItem** /*p*/) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::get_Name(BSTR* /*p*/) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::get_Type(BSTR* /*p*/) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::get_UID(BSTR* /*p*/) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::get_AcceptedTypes(VARIANT* /*p*/) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::IgnoredRequest(LONG) { return S_OK; }
HRESULT CZMTPTransfer::IsSupported(LONG, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::UnsupportedRequest(LONG, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT CZMTPTransfer::WaitForObjectLock(LONG) { return E_NOTIMPL; }
void CZMTPTransfer::UpdateAcceptedTypesIfNecessary() {}
bool CZMTPTransfer::IsAcceptedType(const CStringW&) { return false; }
std::vector<CStringW> CZMTPTransfer::GetAcceptedTypes() const { return {}; }
CComPtr<IZItem> CZMTPTransfer::GetDeviceProperties() { return nullptr; }
HRESULT CZMTPTransfer::GetConfigText(const char16_t*, const char16_t*, BSTR*) { return E_NOTIMPL; }
void CZMTPTransfer::SetContentTypesSupportedByTransfer() {}
bool CZMTPTransfer::IsContentTypeSupportedByTransfer(REFGUID) const { return false; }
void CZMTPTransfer::AddDeviceSupportedFormats(std::vector<CStringW>&, REFGUID) {}
bool CZMTPTransfer::IsPlaylistItem(IZItem*) { return false; }
