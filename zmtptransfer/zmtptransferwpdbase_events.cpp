// CZMTPTransferWPDBase: the registration for the phone's WPD events.
//
// The cookie is shared with WPD's event thread, which unregisters after a removal or reset:
// it changes hands under m_lockInterfaces, and Advise and Unadvise run outside the lock.
#include "zmtptransfer/zmtptransferwpdbase.h"

#include "zmtptransfer/zmtptransferwpdbase_helpers.h"

bool CZMTPTransferWPDBase::RegisterForEventNotifications(IPortableDeviceEventCallback* pCallback) {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::RegisterForEventNotifications")
    CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::RegisterForEventNotifications\n");
    CComPtr<IPortableDevice> spDevice;
    {
      CKLockHolder holder(m_lockInterfaces);
      spDevice = m_spDevice;
      if (spDevice && !m_strEventCookie.IsEmpty()) {
        CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::RegisterForEventNotifications - already registered !\n");
        return true;
      }
    }
    if (!spDevice) {
      CKLogging::Log(KLOG_DEBUG, u"CZMTPTransferWPDBase::RegisterForEventNotifications - m_spDevice is NULL\n");
      return false;
    }
    LPWSTR pszCookie = nullptr;
    const HRESULT hr = spDevice->Advise(0, pCallback, nullptr, &pszCookie);
    if (FAILED(hr)) {
      CoTaskMemFree(pszCookie);
      CKLogging::Log(KLOG_DEBUG,
                     u"CZMTPTransferWPDBase::RegisterForEventNotifications -  m_spDevice->Advise vailed hr=%d !\n", hr);
      return false;
    }
    const CStringW strCookie = zwpd::TakeString(pszCookie);
    bool bKept = false;
    bool bRegistered = false;
    {
      CKLockHolder holder(m_lockInterfaces);
      // Another thread may have registered, or another device come, in the meantime.
      bKept = m_strEventCookie.IsEmpty() && m_spDevice == spDevice;
      if (bKept) m_strEventCookie = strCookie;
      bRegistered = !m_strEventCookie.IsEmpty() && m_spDevice == spDevice;
    }
    if (!bKept && !strCookie.IsEmpty()) spDevice->Unadvise(strCookie);
    return bRegistered;
  KCATCH_END_RETHROW
}

void CZMTPTransferWPDBase::UnregisterForEventNotifications() {
  KCATCH_BEGIN(u"CZMTPTransferWPDBase::UnregisterForEventNotifications")
    CComPtr<IPortableDevice> spDevice;
    CStringW strCookie;
    {
      CKLockHolder holder(m_lockInterfaces);
      if (!m_spDevice && m_strEventCookie.IsEmpty()) return;
      if (!m_spDevice) KTHROW_HR(E_POINTER);
      spDevice = m_spDevice;
      strCookie = m_strEventCookie;
      m_strEventCookie.Empty();
    }
    spDevice->Unadvise(strCookie);
  KCATCH_END_RETHROW
}
