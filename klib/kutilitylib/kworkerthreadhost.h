// CKWorkerThreadHost: the base class that gives its owner one worker thread at a time.
//
// The owner derives from it, names the thread in the constructor and implements WorkerProc.
// StartWorkerThread runs WorkerProc on a new thread (waiting for an earlier one first);
// StopWorkerThread waits for its end.  What escapes WorkerProc is logged at WARNING and kept
// (GetWorkerError).  The owner stops its worker before its own members are destroyed: the
// host's destructor runs after the derived part is gone.
#pragma once

#include <kutilitylib/kexception.h>
#include <kutilitylib/klock.h>

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

#include <atomic>

class CKWorkerThreadHost {
 public:
  explicit CKWorkerThreadHost(const CStringW& strName);
  virtual ~CKWorkerThreadHost();
  CKWorkerThreadHost(const CKWorkerThreadHost&) = delete;
  CKWorkerThreadHost& operator=(const CKWorkerThreadHost&) = delete;

  // Throws when the thread cannot be created, or when called on the host's own worker
  // thread (which cannot wait for its own end).
  void StartWorkerThread();
  // Asks the running thread to stop and waits for its end for dwTimeout ms.  A time-out
  // keeps the handles open for the next stop.  With INFINITE it returns only once the thread
  // has ended.  On the worker thread itself it logs and returns without waiting.
  void StopWorkerThread(DWORD dwTimeout);
  // Empties the stored error and clears the running flag; no lock.
  void Clear();
  // Replaces the stored error by a copy of every entry of `error`, under m_lock.
  void SetWorkerError(const CKException& error);
  // A copy of the stored error (an empty document while there is none), under m_lock.
  CKException GetWorkerError();

  bool IsRunning() const { return m_bRunning; }

 protected:
  // Runs on the worker thread; pArg is NULL.  What it throws is caught by the host.
  virtual void WorkerProc(void* pArg) = 0;

  CKCOMLock m_lock;
  CStringW m_strName;
  std::atomic<bool> m_bStopRequested{false};
  std::atomic<bool> m_bRunning{false};
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hFinishedEvent = nullptr;
  HANDLE m_hThread = nullptr;
  CKException m_workerError;
  DWORD m_dwThreadId = 0;
  int m_nPriority = 0;  // THREAD_PRIORITY_NORMAL
  DWORD m_dwStopTimeout;

 private:
  static DWORD WorkerThreadRunner(void* pStartBlock);
  void CloseHandles();
};
