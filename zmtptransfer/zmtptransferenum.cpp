#include "zmtptransfer/zmtptransferenum.h"

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kcomutils.h>
#include <kutilitylib/kcotaskmem.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/kguid.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/ktimer.h>
#include <kutilitylib/kvariant.h>

#include <platform/com/comdef.h>
#include <platform/com/objbase.h>
#include <platform/com/taskmem.h>
#include <platform/win32/accessrights.h>
#include <platform/win32/dbt.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/zhost/znamespaces.h>

#include <cstring>
#include <memory>

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferutils.h"

namespace {

constexpr const char16_t* TRANSFER_CLASS = u"ZMTPTransferLib::ZMTPTransfer";

// Raises a failed WPD call as its HRESULT with the system's text.
void CheckWpd(HRESULT hr) {
  KFUNCTION(u"CZMTPTransferEnum::CheckWpd");
  if (FAILED(hr)) KTHROW_HR(hr);
}

template <class T>
CComPtr<T> CreateWpdObject(REFCLSID clsid) {
  CComPtr<IUnknown> spUnknown;
  CKCOMUtils::CreateObject(spUnknown, clsid, nullptr);
  CComPtr<T> spObject;
  CheckWpd(spUnknown->QueryInterface(KP_UUIDOF(T), reinterpret_cast<void**>(&spObject)));
  return spObject;
}

// The PnP ids the device manager hands out, freed on every path.
class CZDeviceIds {
 public:
  explicit CZDeviceIds(DWORD nCount) : m_buf(static_cast<LONGLONG>(nCount) * sizeof(LPWSTR)) {
    KFUNCTION(u"CZDeviceIds::CZDeviceIds");
    if (nCount > 0 && m_buf.GetBuf() == nullptr) KTHROW_HR(E_OUTOFMEMORY);
    std::memset(m_buf.GetBuf(), 0, static_cast<size_t>(m_buf.GetSize()));
    m_nCount = nCount;
  }
  ~CZDeviceIds() {
    for (DWORD i = 0; i < m_nCount; ++i) CoTaskMemFree(Ids()[i]);
  }
  CZDeviceIds(const CZDeviceIds&) = delete;
  CZDeviceIds& operator=(const CZDeviceIds&) = delete;

  LPWSTR* Ids() { return reinterpret_cast<LPWSTR*>(m_buf.GetBuf()); }

 private:
  CKBufMalloc m_buf;
  DWORD m_nCount = 0;
};

}  // namespace

CZMTPTransferEnum::CZMTPTransferEnum() : CKWorkerThreadHost(u"CZMTPTransferEnum::CZMTPTransferEnum") {}

CZMTPTransferEnum::~CZMTPTransferEnum() = default;

HRESULT CZMTPTransferEnum::FinalConstruct() {
  KCATCH_BEGIN(u"CZMTPTransferEnum::FinalConstruct")
    m_hWnd = nullptr;
    m_lockDevices.Init(nullptr);
    m_lockDeviceManager.Init(nullptr);
    m_eventWatcherStarted.Init(FALSE);
    // Also created without WPD: every request tries again.
    Init();
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransferEnum, IID_IZTransferEnum)
}

void CZMTPTransferEnum::FinalRelease() {
  KCATCH_BEGIN(u"CZMTPTransferEnum::FinalRelease")
    Clear();
    m_classFactory.Clear();
  KCATCH_END_LOG
}

HRESULT STDMETHODCALLTYPE CZMTPTransferEnum::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IZMTPTransferEnum || riid == IID_IZTransferEnum || riid == IID_IZTransferEnum2 ? S_OK : S_FALSE;
}

HRESULT CZMTPTransferEnum::GetTransfersInternal(IUnknown* piConfig, int nFlags, IZEnum** ppiTransfers) {
  CKLockHolder hold(m_lockEnum);
  // Anything that is not an item counts as no configuration.
  CComPtr<IZItem> spConfig;
  if (piConfig != nullptr && FAILED(piConfig->QueryInterface(IID_IZItem, reinterpret_cast<void**>(&spConfig))))
    spConfig.Release();
  CComPtr<IZEnum> spResult = GetDevices(spConfig, nFlags);
  *ppiTransfers = spResult.Detach();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CZMTPTransferEnum::GetTransfers(IUnknown* piConfig, IZEnum** ppiTransfers) {
  if (ppiTransfers == nullptr) return E_POINTER;
  *ppiTransfers = nullptr;
  KCATCH_BEGIN(u"CZMTPTransferEnum::GetTransfers")
    return GetTransfersInternal(piConfig, 0, ppiTransfers);
  KCATCH_END_COM(CLSID_ZMTPTransferEnum, IID_IZTransferEnum)
}

HRESULT STDMETHODCALLTYPE CZMTPTransferEnum::GetTransfers2(IUnknown* piConfig, VARIANT varOptions,
                                                          IZEnum** ppiTransfers) {
  if (ppiTransfers == nullptr) return E_POINTER;
  *ppiTransfers = nullptr;
  KCATCH_BEGIN(u"CZMTPTransferEnum::GetTransfers2")
    const int nFlags =
        CKVariant::IsInteger(varOptions) ? static_cast<int>(static_cast<DWORD>(CKVariant::ToInt(varOptions))) : 0;
    return GetTransfersInternal(piConfig, nFlags, ppiTransfers);
  KCATCH_END_COM(CLSID_ZMTPTransferEnum, IID_IZTransferEnum2)
}

HRESULT STDMETHODCALLTYPE CZMTPTransferEnum::IsSupported(LONG nCode, VARIANT_BOOL* pbSupported) {
  if (pbSupported == nullptr) return E_POINTER;
  KCATCH_BEGIN(u"CZMTPTransferEnum::IsSupported")
    CKLockHolder hold(m_lockEnum);
    *pbSupported = nCode == 1 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransferEnum, IID_IZTransferEnum)
}

HRESULT STDMETHODCALLTYPE CZMTPTransferEnum::IgnoredEnumRequest(LONG, LONG, LONG, LONG) { return S_OK; }

CComPtr<IPortableDeviceManager> CZMTPTransferEnum::GetDeviceManager() {
  CKLockHolder hold(m_lockDeviceManager);
  return m_spDeviceManager;
}

bool CZMTPTransferEnum::Init() {
  bool bHasManager = false;
  KCATCH_BEGIN(u"CZMTPTransferEnum::Init")
    if (GetDeviceManager()) return true;
    CComPtr<IUnknown> spUnknown;
    CKCOMUtils::CreateObject(spUnknown, CLSID_PortableDeviceManager, nullptr);
    CComPtr<IPortableDeviceManager> spManager;
    const HRESULT hr =
        spUnknown->QueryInterface(IID_IPortableDeviceManager, reinterpret_cast<void**>(&spManager));
    if (FAILED(hr) && hr != E_NOINTERFACE) KTHROW_HR(hr);
    {
      CKLockHolder hold(m_lockDeviceManager);
      m_spDeviceManager = spManager;
    }
    bHasManager = spManager != nullptr;
    {
      CKLockHolder hold(m_lockDevices);
      m_vecDevices = GetCurrentDevices();
    }
    m_hWnd = nullptr;
    StartWorkerThread();
    // Once the watcher runs its body it has called into this object: no release can overlap
    // the thread's start.
    m_eventWatcherStarted.WaitForEvent();
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
  return bHasManager;
}

void CZMTPTransferEnum::Clear() {
  KCATCH_BEGIN(u"CZMTPTransferEnum::Clear")
    // The stop request first: a watcher that publishes its window after this sees it.
    m_bStopWatcher = true;
    if (HWND hWnd = m_hWnd.load()) PostMessageW(hWnd, WM_QUIT, 0, 0);
    StopWorkerThread(INFINITE);
    CComPtr<IPortableDeviceManager> spManager;
    {
      CKLockHolder hold(m_lockDeviceManager);
      spManager.Attach(m_spDeviceManager.Detach());
    }
  KCATCH_END_RETHROW
}

CKStringList CZMTPTransferEnum::GetCurrentDevices() {
  KCATCH_BEGIN(u"CZMTPTransferEnum::GetCurrentDevices")
    CKStringList result;
    CComPtr<IPortableDeviceManager> spManager;
    std::unique_ptr<CZDeviceIds> ids;
    DWORD nCount = 0;
    {
      CKLockHolder hold(m_lockDeviceManager);
      spManager = m_spDeviceManager;
      if (!spManager) return result;
      spManager->RefreshDeviceList();
      if (FAILED(spManager->GetDevices(nullptr, &nCount)) || nCount == 0) return result;
      ids = std::make_unique<CZDeviceIds>(nCount);
      if (FAILED(spManager->GetDevices(ids->Ids(), &nCount))) return result;
    }
    for (DWORD i = 0; i < nCount; ++i) {
      const LPWSTR pszId = ids->Ids()[i];
      if (pszId == nullptr || *pszId == 0) continue;
      // One device that cannot be read must not hide the others.
      bool bMTP = false;
      try {
        bMTP = IsMTP(pszId);
      } catch (...) {
        KCatchToLog(kp_kfunction_, KFILE, __LINE__, KLOG_DEBUG, false);
      }
      if (bMTP) result.emplace_back(pszId);
    }
    return result;
  KCATCH_END_RETHROW
}

CComPtr<IPortableDevice> CZMTPTransferEnum::OpenDevice(const CStringW& strPnPID, IPortableDeviceValues* pClientInfo) {
  KCATCH_BEGIN(u"CZMTPTransferEnum::OpenDevice")
    CComPtr<IPortableDevice> spDevice = CreateWpdObject<IPortableDevice>(CLSID_PortableDevice);
    HRESULT hr = spDevice->Open(strPnPID.GetString(), pClientInfo);
    if (hr == E_ACCESSDENIED && pClientInfo != nullptr) {
      CheckWpd(pClientInfo->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ));
      hr = spDevice->Open(strPnPID.GetString(), pClientInfo);
    }
    if (FAILED(hr) && hr != E_WPD_DEVICE_ALREADY_OPENED) return nullptr;
    return spDevice;
  KCATCH_END_RETHROW
}

bool CZMTPTransferEnum::IsMTP(const CStringW& strPnPID) {
  KCATCH_BEGIN(u"CZMTPTransferEnum::IsMTP")
    CComPtr<IPortableDeviceValues> spClientInfo = CreateWpdObject<IPortableDeviceValues>(CLSID_PortableDeviceValues);
    CComPtr<IPortableDevice> spDevice = OpenDevice(strPnPID, spClientInfo);
    if (!spDevice) return false;
    CComPtr<IPortableDeviceKeyCollection> spKeys =
        CreateWpdObject<IPortableDeviceKeyCollection>(CLSID_PortableDeviceKeyCollection);
    CheckWpd(spKeys->Add(WPD_DEVICE_PROTOCOL));
    CComPtr<IPortableDeviceContent> spContent;
    CheckWpd(spDevice->Content(&spContent));
    CComPtr<IPortableDeviceProperties> spProperties;
    CheckWpd(spContent->Properties(&spProperties));
    CComPtr<IPortableDeviceValues> spValues;
    CheckWpd(spProperties->GetValues(WPD_DEVICE_OBJECT_ID, spKeys, &spValues));
    CKCoTaskMem protocol;
    CheckWpd(spValues->GetStringValue(WPD_DEVICE_PROTOCOL, reinterpret_cast<LPWSTR*>(&protocol)));
    CStringW strProtocol(protocol.As<WCHAR>() != nullptr ? protocol.As<WCHAR>() : u"");
    strProtocol.MakeLower();
    return strProtocol.Find(u"mtp:") >= 0;
  KCATCH_END_RETHROW
}

void CZMTPTransferEnum::UpdateDeviceList() {
  KCATCH_BEGIN(u"CZMTPTransferEnum::UpdateDeviceList")
    // The whole refresh under the list's mutex: two refreshes never compare against the same
    // old list, so no event is sent twice or lost.
    CKLockHolder hold(m_lockDevices);
    const CKStringList vecNew = GetCurrentDevices();
    const CKStringList vecOld = m_vecDevices;
    m_vecDevices = vecNew;
    CKStringList vecArrived;
    CKStringHelper::ImplCollect(vecNew, vecOld, vecArrived);
    for (const CStringW& strId : vecArrived) DispatchDeviceEvent(ZMTP_DEVICE_EVENT_ARRIVAL, strId);
    CKStringList vecRemoved;
    CKStringHelper::ImplCollect(vecOld, vecNew, vecRemoved);
    for (const CStringW& strId : vecRemoved) DispatchDeviceEvent(ZMTP_DEVICE_EVENT_REMOVAL, strId);
  KCATCH_END_LOG_AT(KLOG_DEBUG, false)
}

void CZMTPTransferEnum::DispatchDeviceEvent(LONG nType, const CStringW& strPnPID) {
  KCATCH_BEGIN(u"CZMTPTransferEnum::DispatchDeviceEvent")
    CComPtr<IZItem> spEvent = CZItemAccess::CreateItem(m_classFactory);
    CZItemAccess::SetValue(spEvent, u"DeviceEvent", kp::zhost::kNsTransferEvent, CComVariant(nType));
    CZItemAccess::SetValue(spEvent, u"PnPID", kp::zhost::kNsTransferEvent, CComVariant(strPnPID.GetString()));
    CStringW strClsid = CKGUID::GUIDToString(CLSID_ZMTPTransferEnum, false);
    strClsid.MakeUpper();
    CZItemAccess::SetValue(spEvent, u"TransferEnumCLSID", ZNS_TRANSFER_CONFIG, CComVariant(strClsid.GetString()));
    DispatchEvent(spEvent);
  KCATCH_END_RETHROW
}

CComPtr<IZEnum> CZMTPTransferEnum::GetDevices(IZItem* piConfig, int nFlags) {
  KCATCH_BEGIN(u"CZMTPTransferEnum::GetDevices")
    CComPtr<IZEnum> spResult = CZItemAccess::CreateList(m_classFactory);
    if (!Init()) return spResult;

    GUID clsid = GUID_NULL;
    CStringW strType;
    CStringW strPnPID;
    if (piConfig != nullptr) {
      if (CZItemAccess::HasValue(piConfig, u"TransferCLSID", ZNS_TRANSFER_CONFIG))
        clsid = CKGUID::StringToGUID(CZItemAccess::GetString(piConfig, u"TransferCLSID", ZNS_TRANSFER_CONFIG));
      if (CZItemAccess::HasValue(piConfig, u"TransferType", ZNS_TRANSFER_CONFIG))
        strType = CZItemAccess::GetString(piConfig, u"TransferType", ZNS_TRANSFER_CONFIG);
      if (CZItemAccess::HasValue(piConfig, u"PnPID", ZNS_TRANSFER_CONFIG))
        strPnPID = CZItemAccess::GetString(piConfig, u"PnPID", ZNS_TRANSFER_CONFIG);
    }
    // A request for another kind of transfer is not for this plug-in.
    if (clsid != GUID_NULL && clsid != CLSID_ZMTPTransfer) return spResult;
    if (!strType.IsEmpty() && strType.View() != u"storage") return spResult;

    CKLockHolder hold(m_lockDevices);
    UpdateDeviceList();
    if (strPnPID.IsEmpty()) {
      for (const CStringW& strId : m_vecDevices) AddDevice(strId, piConfig, spResult, nFlags);
    } else if (!m_vecDevices.empty() && CKStringHelper::FindString(strPnPID, m_vecDevices) >= 0) {
      AddDevice(strPnPID, piConfig, spResult, nFlags);
    }
    return spResult;
  KCATCH_END_RETHROW
}

void CZMTPTransferEnum::AddDevice(const CStringW& strPnPID, IZItem* piConfig, IZEnum* piResult, int nFlags) {
  KCATCH_BEGIN(u"CZMTPTransferEnum::AddDevice")
    CKTimer timer(u"", kp_kfunction_, KFILE, __LINE__);
    CComPtr<IPortableDevice> spDevice;
    if ((nFlags & ZMTP_ENUM_FLAG_NO_OPEN) == 0) {
      CComPtr<IPortableDeviceValues> spClientInfo = CZMTPTransferUtils::GetClientInformation(piConfig);
      spDevice = OpenDevice(strPnPID, spClientInfo);
      if (!spDevice) return;
    }
    CComPtr<IUnknown> spObject = m_classFactory.CreateObject(CLSID_ZMTPTransfer, TRANSFER_CLASS);
    CComPtr<IZMTPTransfer> spTransfer;
    CZItemAccess::Check(spObject->QueryInterface(IID_IZMTPTransfer, reinterpret_cast<void**>(&spTransfer)), spObject,
                        IID_IUnknown);
    CComBSTR bstrPnPID(strPnPID.View());
    kp::com::ThrowIfFailed(spTransfer->Init(spDevice, piConfig, bstrPnPID), spTransfer, IID_IZMTPTransfer);
    CZItemAccess::Add(piResult, spTransfer);
  KCATCH_END_LOG_AT(KLOG_WARNING, false)
}

void CZMTPTransferEnum::WorkerProc(void*) {
  m_eventWatcherStarted.Signal();
  if (!GetDeviceManager()) return;
  // The apartment is left only when it was joined.
  const bool bJoined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  struct SZApartment {
    bool bJoined;
    ~SZApartment() {
      if (bJoined) CoUninitialize();
    }
  } apartment{bJoined};

  const HINSTANCE hInstance = kp_this_module();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = HiddenWindowProc;
  wc.hInstance = hInstance;
  wc.lpszClassName = WINDOW_CLASS_NAME;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

  const HWND hWnd = CreateWindowExW(0, WINDOW_CLASS_NAME, WINDOW_CLASS_NAME, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                    nullptr, hInstance, this);
  // Published before the stop request is read: Clear either sees the window or is seen.
  m_hWnd = hWnd;
  if (hWnd == nullptr) {
    UnregisterClassW(WINDOW_CLASS_NAME, hInstance);
    return;
  }

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_WPD;
  const HDEVNOTIFY hNotify = RegisterDeviceNotificationW(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (hNotify == nullptr) {
    DestroyWindow(hWnd);
    m_hWnd = nullptr;
    return;
  }

  if (!m_bStopWatcher) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  UnregisterDeviceNotification(hNotify);
  DestroyWindow(hWnd);
  m_hWnd = nullptr;
}

LRESULT CALLBACK CZMTPTransferEnum::HiddenWindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  try {
    if (nMessage == WM_CREATE && lParam != 0) {
      const auto* pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    } else if (nMessage == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
               lParam != 0) {
      const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (pHeader->dbch_size >= sizeof(DEV_BROADCAST_HDR) && pHeader->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        auto* pEnum = reinterpret_cast<CZMTPTransferEnum*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (pEnum != nullptr) pEnum->UpdateDeviceList();
      }
    }
  } catch (...) {
    // Nothing may leave the window procedure; UpdateDeviceList logs its own failures.
  }
  return DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

void CZMTPTransferEnum::UnregisterWindowClass() noexcept { UnregisterClassW(WINDOW_CLASS_NAME, kp_this_module()); }
