// _CZInnerMTPCallback: the small object that WPD holds for a transfer object's event
// registration.  It keeps a plain pointer back to its transfer object, no reference, so that
// WPD's reference does not keep the transfer object alive, and forwards every callback.
//
// The pointer is guarded: a forward holds m_lockOuter for its whole call, and the transfer
// object detaches itself (SetOuterCallback(NULL)) before it goes, which waits for a forward
// in flight.  A forward without an outer object does nothing and answers S_OK.
#pragma once

#include <kutilitylib/klock.h>

#include "zmtptransfer/zmtptransferlib.h"

#include <platform/atl/atlbase.h>
#include <platform/atl/atlcom.h>
#include <platform/atl/atlfactory.h>
#include <platform/wpd/portabledeviceapi.h>

class CZMTPTransfer;

class ATL_NO_VTABLE _CZInnerMTPCallback : public ISupportErrorInfo,
                                           public _IZInnerMTPCallback,
                                           public IPortableDevicePropertiesBulkCallback,
                                           public IPortableDeviceEventCallback,
                                           public CComObjectRootEx<CComMultiThreadModel>,
                                           public CComCoClass<_CZInnerMTPCallback, &CLSID__ZInnerMTPCallback> {
 public:
  _CZInnerMTPCallback() = default;

  DECLARE_REGISTRY_RESOURCEID(104)

  BEGIN_COM_MAP(_CZInnerMTPCallback)
  COM_INTERFACE_ENTRY(_IZInnerMTPCallback)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IPortableDevicePropertiesBulkCallback)
  COM_INTERFACE_ENTRY(IPortableDeviceEventCallback)
  END_COM_MAP()

  // ---- ISupportErrorInfo ----
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- _IZInnerMTPCallback ----
  // pCallback: the CZMTPTransfer behind this object, or NULL to detach it.
  HRESULT STDMETHODCALLTYPE SetOuterCallback(void* pCallback) override;

  // ---- IPortableDevicePropertiesBulkCallback ----
  HRESULT STDMETHODCALLTYPE OnStart(REFGUID pContext) override;
  HRESULT STDMETHODCALLTYPE OnProgress(REFGUID pContext, IPortableDeviceValuesCollection* pResults) override;
  HRESULT STDMETHODCALLTYPE OnEnd(REFGUID pContext, HRESULT hrStatus) override;

  // ---- IPortableDeviceEventCallback ----
  HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* pEventParameters) override;

 private:
  CZMTPTransfer* m_pOuter = nullptr;
  CKCOMLock m_lockOuter;
};
