// CZMTPTransferEnum: the class the host creates first.  It keeps the list of connected
// devices that speak MTP, watches devices come and go on a watcher thread of its own (a
// hidden window registered for WPD device-interface notifications), tells the host of
// arrivals and removals with device events, and hands out one initialised transfer object
// per device.
//
// Locks, in the order they are taken: m_lockEnum (whole GetTransfers, GetTransfers2 and
// IsSupported), m_lockDevices (a whole refresh with its events, and the hand-out that
// follows it), m_lockDeviceManager (every use of the device manager).
#pragma once

#include <kutilitylib/kcomclassfactory.h>
#include <kutilitylib/kevent.h>
#include <kutilitylib/klock.h>
#include <kutilitylib/kstringhelper.h>
#include <kutilitylib/kworkerthreadhost.h>

#include <platform/atl/atlbase.h>
#include <platform/win32/winuser.h>
#include <platform/wpd/portabledeviceapi.h>
#include <platform/zhost/ztransfer.h>

#include <atomic>

#include "zevent/zeventdispatcher.h"
#include "zmtptransfer/zmtptransferlib.h"

// Flags of GetDevices and AddDevice.
inline constexpr int ZMTP_ENUM_FLAG_NO_OPEN = 0x2;  // hand out transfer objects without opening their devices

// Device event codes the enumerator sends.
inline constexpr LONG ZMTP_DEVICE_EVENT_ARRIVAL = 1;
inline constexpr LONG ZMTP_DEVICE_EVENT_REMOVAL = 2;

class ATL_NO_VTABLE CZMTPTransferEnum
    : public ISupportErrorInfo,
      public IDispatchImpl<IZMTPTransferEnum, &IID_IZMTPTransferEnum, &LIBID_ZMTPTransferLib, 1, 0>,
      public CZEventDispatcher<CZMTPTransferEnum>,
      public IZTransferEnum,
      public IZTransferEnum2,
      public CKWorkerThreadHost,
      public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CZMTPTransferEnum, &CLSID_ZMTPTransferEnum> {
 public:
  static constexpr char16_t kEventSourceName[] = u"CZMTPTransferEnum";
  static constexpr const char16_t* WINDOW_CLASS_NAME = u"MTPTransferEnumHiddenWindow";

  CZMTPTransferEnum();
  ~CZMTPTransferEnum() override;

  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CZMTPTransferEnum)
  COM_INTERFACE_ENTRY(IZMTPTransferEnum)
  COM_INTERFACE_ENTRY2(IDispatch, IZMTPTransferEnum)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IZTransferEnum)
  COM_INTERFACE_ENTRY(IZTransferEnum2)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // IZTransferEnum
  HRESULT STDMETHODCALLTYPE GetTransfers(IUnknown* piConfig, IZEnum** ppiTransfers) override;
  HRESULT STDMETHODCALLTYPE IsSupported(LONG nCode, VARIANT_BOOL* pbSupported) override;

  // IZTransferEnum2
  HRESULT STDMETHODCALLTYPE GetTransfers2(IUnknown* piConfig, VARIANT varOptions, IZEnum** ppiTransfers) override;
  HRESULT STDMETHODCALLTYPE IgnoredEnumRequest(LONG a, LONG b, LONG c, LONG d) override;

  // Creates the device manager, reads the device list and starts the watcher thread, once.
  // Never throws; false while there is no device manager.
  bool Init();
  // Stops the watcher thread and releases the device manager.
  void Clear();
  // The PnP ids of the present devices that speak MTP, in the order WPD lists them.  A
  // device whose protocol cannot be read counts as not MTP.
  CKStringList GetCurrentDevices();
  // Whether the device opens and its protocol text, lower-cased, holds "mtp:".
  bool IsMTP(const CStringW& strPnPID);
  // Refreshes the device list and sends an arrival event for each new PnP id, then a
  // removal event for each vanished one.  Never throws.
  void UpdateDeviceList();
  void DispatchDeviceEvent(LONG nType, const CStringW& strPnPID);
  // The transfer objects for the configuration item (may be NULL).
  CComPtr<IZEnum> GetDevices(IZItem* piConfig, int nFlags);
  // Appends one initialised transfer object for the device; a device that cannot be opened
  // or initialised is skipped.  Never throws.
  void AddDevice(const CStringW& strPnPID, IZItem* piConfig, IZEnum* piResult, int nFlags);

  static LRESULT CALLBACK HiddenWindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
  // The module unregisters the hidden window class when it unloads.
  static void UnregisterWindowClass() noexcept;

 protected:
  // The watcher thread.
  void WorkerProc(void* pArg) override;

 private:
  HRESULT GetTransfersInternal(IUnknown* piConfig, int nFlags, IZEnum** ppiTransfers);
  // The device opened for the client information, retried with read access when it is
  // refused; NULL when it cannot be opened.
  static CComPtr<IPortableDevice> OpenDevice(const CStringW& strPnPID, IPortableDeviceValues* pClientInfo);
  CComPtr<IPortableDeviceManager> GetDeviceManager();

  CKCOMClassFactory m_classFactory;
  CKCOMLock m_lockEnum;
  CComPtr<IPortableDeviceManager> m_spDeviceManager;
  CKMutexLock m_lockDeviceManager;
  CKStringList m_vecDevices;
  CKMutexLock m_lockDevices;
  std::atomic<HWND> m_hWnd{nullptr};
  std::atomic<bool> m_bStopWatcher{false};
  // Signalled by the watcher thread as it begins.
  CKEvent m_eventWatcherStarted;
};
