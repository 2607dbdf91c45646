// CZMTPTransfer: the operation model.  One operation at a time runs on the worker thread; the
// entry that started it either returns at once (asynchronous: only events tell the outcome)
// or waits and hands the outcome to its caller.  Also the two failure rules the operations
// share: the disconnection check and the failure that ends only one item.
#include "zmtptransfer/zmtptransferobj.h"

#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransfererrors.h"
#include "zmtptransfer/zmtptransferobj_helpers.h"

#include <kutilitylib/klogging.h>
#include <kutilitylib/kvariant.h>

#include <platform/com/comdef.h>
#include <platform/com/objbase.h>
#include <platform/win32/thread.h>
#include <platform/wpd/wpdconstants.h>

#include <algorithm>

namespace {

// The pauses of the failure rules and of Abort, in ms.
constexpr DWORD DEVICE_RECHECK_DELAY = 1000;
constexpr DWORD ITEM_FAILURE_FLUSH_LIMIT = 1000;
constexpr DWORD ITEM_FAILURE_PAUSE = 500;
constexpr DWORD ABORT_WAIT_STEP = 500;
constexpr int ABORT_WAIT_STEPS = 20;

// Leaves the apartment that CoInitializeEx joined, on every path.
class CZApartment {
 public:
  CZApartment() {
    ZOBJ_TIMER(u"Calling CoInitializeEx(NULL, COINIT_MULTITHREADED)");
    m_bJoined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  }
  ~CZApartment() {
    if (m_bJoined) CoUninitialize();
  }
  CZApartment(const CZApartment&) = delete;
  CZApartment& operator=(const CZApartment&) = delete;

 private:
  static constexpr const char16_t* kp_kfunction_ = u"CZMTPTransfer::WorkerProc";
  bool m_bJoined = false;
};

}  // namespace

// ---- the busy claim of an entry ----

CZMTPTransfer::CZBusyClaim::CZBusyClaim(CZMTPTransfer& owner) : m_owner(owner) { m_owner.ClaimBusy(); }

CZMTPTransfer::CZBusyClaim::~CZBusyClaim() {
  KCATCH_BEGIN(u"CZMTPTransfer::CZBusyClaim::~CZBusyClaim")
    if (m_bHeld) m_owner.SetBusy(false);
  KCATCH_END_LOG
}

// ---- the flags ----

bool CZMTPTransfer::IsBusy() {
  KCATCH_BEGIN(u"CZMTPTransfer::IsBusy")
    CKLockHolder holder(m_lockBusy);
    return m_bBusy;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::SetBusy(bool bBusy) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetBusy")
    CKLockHolder holder(m_lockBusy);
    m_bBusy = bBusy;
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::IsAborted() {
  KCATCH_BEGIN(u"CZMTPTransfer::IsAborted")
    CKLockHolder holder(m_lockAborted);
    return m_bAborted;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::SetAborted(bool bAborted) {
  KCATCH_BEGIN(u"CZMTPTransfer::SetAborted")
    CKLockHolder holder(m_lockAborted);
    m_bAborted = bAborted;
  KCATCH_END_RETHROW
}

void CZMTPTransfer::ClaimBusy() {
  KCATCH_BEGIN(u"CZMTPTransfer::ClaimBusy")
    ZOBJ_TIMER(kp_kfunction_);
    // Test and set are separate steps: every caller holds the object lock, and only callers
    // of this function set the flag.
    if (IsBusy()) KTHROW_ERROR(ZERR_BUSY);
    SetAborted(false);
    SetBusy(true);
  KCATCH_END_RETHROW
}

LONG CZMTPTransfer::ReadFlags(const VARIANT& varFlags) {
  KCATCH_BEGIN(u"CZMTPTransfer::ReadFlags")
    return CKVariant::IsInteger(varFlags) ? static_cast<LONG>(CKVariant::ToInt(varFlags)) : 0;
  KCATCH_END_RETHROW
}

// ---- the entry frame and the worker ----

void CZMTPTransfer::StartOperation(CZBusyClaim& claim, LONG nOperation, IUnknown* pItems, const VARIANT& varFlags,
                                   IZEnum** ppResult) {
  KCATCH_BEGIN(u"CZMTPTransfer::StartOperation")
    const LONG nFlags = ReadFlags(varFlags);
    m_bAsynchronous = (nFlags & MTP_FLAG_ASYNCHRONOUS) != 0;
    CComPtr<IZEnum> spResult;
    if (!m_bAsynchronous && ppResult) spResult = CZItemAccess::CreateList(m_classFactory);
    m_operation.Set(nOperation, pItems, spResult, nFlags);
    m_bEndedAborted = false;
    StartWorkerThread();
    if (m_bAsynchronous) {
      // The worker clears the busy flag when it ends; the result is not written.
      claim.HandOver();
      return;
    }
    m_eventOperationDone.WaitForEvent();
    // The worker wrote both before it signalled.  An error it stored before an abort
    // arrived wins over the abort.
    if (m_exceptionOnOperation.GetEntry(false)) throw CKException(m_exceptionOnOperation);
    if (m_bEndedAborted) throw _com_error(E_ABORT);
    if (ppResult) *ppResult = spResult.Detach();
  KCATCH_END_RETHROW
}

void CZMTPTransfer::WorkerProc(void* /*pArg*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::WorkerProc")
    // Taken before anything else: once the busy flag is down the next entry may change the
    // members, while this thread still sends its last event and empties its lists.
    const LONG nOperation = m_operation.op;
    const LONG nFlags = m_operation.flags;
    const SZEventSource source = CurrentEventSource();
    const bool bAsynchronous = source.bAsynchronous;
    CComQIPtr<IZEnum> spItems(m_operation.items);
    CComQIPtr<IZEnum> spParam(m_operation.param);
    CComPtr<IZEnum> spRemoteItems = m_spRemoteItems;

    CZApartment apartment;
    {
      ZOBJ_TIMER(u"Calling m_exceptionOnOperation.Clear()");
      m_exceptionOnOperation.Clear();
    }
    try {
      try {
        switch (nOperation) {
          case TransferOperationSend:
            SendItems(spItems);
            break;
          case TransferOperationEnum:
            EnumItems(spParam);
            break;
          case TransferOperationFetch:
            FetchItems(spItems, nFlags, spParam);
            break;
          case TransferOperationDelete:
            DeleteItems(spItems);
            break;
          default:
            break;
        }
        if (bAsynchronous) {
          ZOBJ_TIMER(u"SetBusy(false)");
          SetBusy(false);
        }
        DispatchStatusEvent(source, nOperation, TransferEventCompleted, TransferItemStatusNone, nullptr, CStringW());
      } catch (...) {
        ::KCatchRethrow(kp_kfunction_, KFILE, __LINE__);
      }
    } catch (const CKException& error) {
      try {
        const bool bAborted = IsAborted();
        if (bAsynchronous) SetBusy(false);
        if (error.HasErrorCode(ZERR_ABORTED.code) || bAborted) {
          if (!bAsynchronous) m_bEndedAborted = true;
          DispatchStatusEvent(source, nOperation, TransferEventAborted, TransferItemStatusNone, nullptr, CStringW());
        } else if (bAsynchronous) {
          DispatchErrorEvent(source, nOperation, error.GetXML());
        } else {
          m_exceptionOnOperation = CKException(error);
        }
      } catch (...) {
        // The waiting entry is still released below.
        ::KCatchToLog(kp_kfunction_, KFILE, __LINE__, KLOG_WARNING, false);
      }
    }
    // The host's remote-item list is emptied at the end of every operation, before a waiting
    // caller is let go: once it has returned, the host may fill the list for its next call.
    try {
      if (spRemoteItems) CZItemAccess::Clear(spRemoteItems);
    } catch (...) {
      if (!bAsynchronous) m_eventOperationDone.Signal();
      throw;
    }
    if (!bAsynchronous) m_eventOperationDone.Signal();
  KCATCH_END_RETHROW
}

HRESULT CZMTPTransfer::Abort(VARIANT /*varReserved*/) {
  KCATCH_BEGIN(u"CZMTPTransfer::Abort")
    CheckIsInitialized();
    if (!IsBusy() || IsAborted()) return S_OK;
    SetAborted(true);
    // The operation stops at its next abort check; it is given at most 10 s.
    for (int i = 0; i < ABORT_WAIT_STEPS && IsBusy() && IsAborted(); ++i) Sleep(ABORT_WAIT_STEP);
    return S_OK;
  KCATCH_END_COM(CLSID_ZMTPTransfer, IID_IZTransfer)
}

// ---- the failure rules ----

void CZMTPTransfer::CheckDeviceConnected() {
  KCATCH_BEGIN(u"CZMTPTransfer::CheckDeviceConnected")
    ResetCache();
    Sleep(DEVICE_RECHECK_DELAY);
    bool bConnected = false;
    try {
      // Read afresh: the cache was emptied above.
      if (!GetSerialNumber().IsEmpty()) {
        bConnected = true;
      } else if (m_strSerialNumber.IsEmpty()) {
        // A phone without a serial number is there while its properties can be read (the
        // read of the serial number left its answer in the cache).
        const std::vector<PROPERTYKEY> vecKeys{WPD_DEVICE_SERIAL_NUMBER};
        bConnected = GetObjectProperties(&vecKeys, u"DEVICE") != nullptr;
      }
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_DEBUG, u"%s\n", error.GetText());
    }
    if (!bConnected) KTHROW_ERROR(ZERR_DEVICE_DISCONNECTED);
  KCATCH_END_RETHROW
}

bool CZMTPTransfer::EndsOnlyItem(const CKException& error, std::initializer_list<LONG> codes) {
  KCATCH_BEGIN(u"CZMTPTransfer::EndsOnlyItem")
    if (IsAborted()) return false;
    return std::any_of(codes.begin(), codes.end(), [&](LONG nCode) { return error.HasErrorCode(nCode); });
  KCATCH_END_RETHROW
}

void CZMTPTransfer::ReportItemFailure(LONG nMethod, LONG nEventType, IZItem* pItem, const CKException& error) {
  KCATCH_BEGIN(u"CZMTPTransfer::ReportItemFailure")
    DispatchStatusEvent(nMethod, nEventType, TransferItemStatusFailed, pItem, error.GetXML());
    CKLogging::Log(KLOG_WARNING, u"%s\n", error.GetText());
    FlushEvents(static_cast<int>(ITEM_FAILURE_FLUSH_LIMIT));
    Sleep(ITEM_FAILURE_PAUSE);
  KCATCH_END_RETHROW
}
