#include <kutilitylib/kworkerthreadhost.h>

#include <kutilitylib/khandle.h>
#include <kutilitylib/klogging.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>

#include <memory>

namespace {

// Made for each start; belongs to the new thread.
struct SKStartBlock {
  CKWorkerThreadHost* pHost;
  void* pArg;
};

// The host whose WorkerProc runs on this thread: a stop from there must not wait for itself.
thread_local const CKWorkerThreadHost* t_pRunningHost = nullptr;

}  // namespace

CKWorkerThreadHost::CKWorkerThreadHost(const CStringW& strName) : m_strName(strName), m_dwStopTimeout(INFINITE) {}

CKWorkerThreadHost::~CKWorkerThreadHost() {
  KCATCH_BEGIN(u"CKWorkerThreadHost::~CKWorkerThreadHost")
    StopWorkerThread(m_dwStopTimeout);
  KCATCH_END_LOG
  // A stop that timed out or failed keeps the handles for the next stop; there is none after
  // this one, so they go with the host.
  CloseHandles();
}

void CKWorkerThreadHost::StartWorkerThread() {
  KCATCH_BEGIN(u"CKWorkerThreadHost::StartWorkerThread")
    // The worker itself cannot wait for its own end; it reads no field the owner writes.
    if (t_pRunningHost == this) KTHROW_SYSTEM(ERROR_BUSY);
    StopWorkerThread(INFINITE);
    Clear();

    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hStopEvent == nullptr) KTHROW_LASTERROR();
    m_hFinishedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hFinishedEvent == nullptr) {
      // No thread without its finished event: nothing would tell a stop that it ended.
      DWORD err = GetLastError();
      CKHandle::Close(m_hStopEvent);
      KTHROW_SYSTEM(err);
    }

    auto block = std::make_unique<SKStartBlock>(SKStartBlock{this, nullptr});
    m_bRunning = true;
    DWORD dwThreadId = 0;
    m_hThread = CreateThread(nullptr, 0, &CKWorkerThreadHost::WorkerThreadRunner, block.get(), 0, &dwThreadId);
    if (m_hThread == nullptr) {
      DWORD err = GetLastError();
      m_bRunning = false;
      KTHROW_SYSTEM(err);
    }
    block.release();  // the thread frees it
    m_dwThreadId = dwThreadId;
    SetThreadPriority(m_hThread, m_nPriority);
  KCATCH_END_RETHROW
}

void CKWorkerThreadHost::StopWorkerThread(DWORD dwTimeout) {
  KCATCH_BEGIN(u"CKWorkerThreadHost::StopWorkerThread")
    if (t_pRunningHost == this) {
      // Before any field is read: the owner may be writing them.
      CKLogging::Log(KLOG_WARNING,
                     u"0x%04x\t\tCKWorkerThreadHost::StopWorkerThread() called on the worker thread itself: not waiting\n",
                     GetCurrentThreadId());
      return;
    }
    if (CKHandle::IsOpen(m_hThread)) {
      m_bStopRequested = true;
      if (CKHandle::IsOpen(m_hStopEvent)) SetEvent(m_hStopEvent);
      DWORD wait = CKHandle::IsOpen(m_hFinishedEvent) ? WaitForSingleObject(m_hFinishedEvent, dwTimeout) : WAIT_FAILED;
      if (wait == WAIT_OBJECT_0 && dwTimeout == INFINITE) {
        // The routine's last steps touch nothing of the host; still, INFINITE means ended.
        wait = WaitForSingleObject(m_hThread, INFINITE);
      } else if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) {
        // No event to wait on, or the wait failed: the thread itself tells when it has ended.
        wait = WaitForSingleObject(m_hThread, dwTimeout);
      }
      if (wait == WAIT_TIMEOUT) {
        m_bStopRequested = false;
        return;
      }
      if (wait == WAIT_FAILED) {
        // Unknown whether it still runs: keep everything open for the next stop.
        DWORD err = GetLastError();
        m_bStopRequested = false;
        KTHROW_SYSTEM(err);
      }
    }
    CloseHandles();
    m_bStopRequested = false;
  KCATCH_END_RETHROW
}

void CKWorkerThreadHost::CloseHandles() {
  CKHandle::Close(m_hStopEvent);
  CKHandle::Close(m_hFinishedEvent);
  CKHandle::Close(m_hThread);
}

void CKWorkerThreadHost::Clear() {
  KCATCH_BEGIN(u"CKWorkerThreadHost::Clear")
    m_workerError.Clear();
    m_bRunning = false;
  KCATCH_END_RETHROW
}

void CKWorkerThreadHost::SetWorkerError(const CKException& error) {
  KCATCH_BEGIN(u"CKWorkerThreadHost::SetWorkerError")
    CKException copy(error);
    CKLockHolder holder(m_lock);
    m_workerError = copy;
  KCATCH_END_RETHROW
}

CKException CKWorkerThreadHost::GetWorkerError() {
  KCATCH_BEGIN(u"CKWorkerThreadHost::GetWorkerError")
    CKLockHolder holder(m_lock);
    return m_workerError;
  KCATCH_END_RETHROW
}

DWORD CKWorkerThreadHost::WorkerThreadRunner(void* pStartBlock) {
  std::unique_ptr<SKStartBlock> block(static_cast<SKStartBlock*>(pStartBlock));
  CKWorkerThreadHost* host = block->pHost;
  t_pRunningHost = host;
  CKLogging::Log(KLOG_DEBUG, u"0x%04x\t\tCKWorkerThreadHost::WorkerThreadRunner() Entered\n", GetCurrentThreadId());
  // Without structured exceptions the thread is named through the system call for it.
  SetThreadDescription(GetCurrentThread(), host->m_strName.GetString());

  try {
    try {
      KCATCH_BEGIN(u"CKWorkerThreadHost::WorkerThreadRunner")
        host->WorkerProc(block->pArg);
      KCATCH_END_RETHROW
    } catch (const CKException& error) {
      CKLogging::Log(KLOG_WARNING, u"%s\n", error.GetText());
      host->SetWorkerError(error);
    }
  } catch (...) {
    // Keeping the failure failed too (no memory): nothing may leave the routine.
    OutputDebugStringW(u"CKWorkerThreadHost::WorkerThreadRunner: a worker error could not be kept\n");
  }

  t_pRunningHost = nullptr;
  // Read before the flag clears: from then on the owner may destroy the host.
  HANDLE hFinished = host->m_hFinishedEvent;
  host->m_bRunning = false;
  SetEvent(hFinished);
  return 0;
}
