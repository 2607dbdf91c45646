// _CZInnerMTPCallback: forwards WPD's callbacks to the transfer object behind it.
#include "zmtptransfer/_zinnermtpcallback.h"

#include "zmtptransfer/zmtptransferobj.h"

#include <kutilitylib/kexception.h>

HRESULT _CZInnerMTPCallback::InterfaceSupportsErrorInfo(REFIID riid) {
  return (riid == IID__IZInnerMTPCallback || riid == IID_IPortableDeviceEventCallback ||
          riid == IID_IPortableDevicePropertiesBulkCallback)
             ? S_OK
             : S_FALSE;
}

HRESULT _CZInnerMTPCallback::SetOuterCallback(void* pCallback) {
  KCATCH_BEGIN(u"_CZInnerMTPCallback::SetOuterCallback")
    // Waits for a forward in flight: after a detach no call reaches the old object.
    CKLockHolder holder(m_lockOuter);
    m_pOuter = static_cast<CZMTPTransfer*>(pCallback);
    return S_OK;
  KCATCH_END_COM(CLSID__ZInnerMTPCallback, IID__IZInnerMTPCallback)
}

HRESULT _CZInnerMTPCallback::OnEvent(IPortableDeviceValues* pEventParameters) {
  KCATCH_BEGIN(u"_CZInnerMTPCallback::OnEvent")
    CKLockHolder holder(m_lockOuter);
    if (!m_pOuter) return S_OK;
    return m_pOuter->OnEvent(pEventParameters);
  KCATCH_END_COM(CLSID__ZInnerMTPCallback, IID_IPortableDeviceEventCallback)
}

HRESULT _CZInnerMTPCallback::OnStart(REFGUID pContext) {
  KCATCH_BEGIN(u"_CZInnerMTPCallback::OnStart")
    CKLockHolder holder(m_lockOuter);
    if (!m_pOuter) return S_OK;
    return m_pOuter->OnStart(pContext);
  KCATCH_END_COM(CLSID__ZInnerMTPCallback, IID_IPortableDevicePropertiesBulkCallback)
}

HRESULT _CZInnerMTPCallback::OnProgress(REFGUID pContext, IPortableDeviceValuesCollection* pResults) {
  KCATCH_BEGIN(u"_CZInnerMTPCallback::OnProgress")
    CKLockHolder holder(m_lockOuter);
    if (!m_pOuter) return S_OK;
    return m_pOuter->OnProgress(pContext, pResults);
  KCATCH_END_COM(CLSID__ZInnerMTPCallback, IID_IPortableDevicePropertiesBulkCallback)
}

HRESULT _CZInnerMTPCallback::OnEnd(REFGUID pContext, HRESULT hrStatus) {
  KCATCH_BEGIN(u"_CZInnerMTPCallback::OnEnd")
    CKLockHolder holder(m_lockOuter);
    if (!m_pOuter) return S_OK;
    return m_pOuter->OnEnd(pContext, hrStatus);
  KCATCH_END_COM(CLSID__ZInnerMTPCallback, IID_IPortableDevicePropertiesBulkCallback)
}
