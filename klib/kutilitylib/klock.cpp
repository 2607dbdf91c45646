#include <kutilitylib/klock.h>

#include <kutilitylib/kexception.h>
#include <kutilitylib/khandle.h>
#include <kutilitylib/klogging.h>
#include <kutilitylib/ksystem.h>

#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>

// ---- CKLockHolder ----

CKLockHolder::CKLockHolder(CKLock& lock) : m_pLock(&lock) {
  KCATCH_BEGIN(u"CKLockHolder::CKLockHolder")
    SetLastError(ERROR_SUCCESS);
    if (!lock.Lock()) {
      const DWORD err = GetLastError();
      if (err != ERROR_SUCCESS) KTHROW_SYSTEM(err);
      KTHROW_HR(E_FAIL);
    }
    m_bLocked = true;
  KCATCH_END_RETHROW
}

CKLockHolder::~CKLockHolder() {
  KCATCH_BEGIN(u"CKLockHolder::~CKLockHolder")
    if (m_bLocked) m_pLock->Unlock();
  KCATCH_END_LOG
}

// ---- CKCOMLock ----

bool CKCOMLock::Lock() {
  EnterCriticalSection(&m_sec);
  return true;
}

void CKCOMLock::Unlock() { LeaveCriticalSection(&m_sec); }

// ---- CKMutexLock ----

namespace {

// Creates, or opens when another object or process made it, the mutex; throws the system
// error of the failed call.  An empty name gives an unnamed mutex.
HANDLE OpenOrCreateMutex(LPCWSTR name) {
  KFUNCTION(u"CKMutexLock::Init");
  CStringW strName;
  HANDLE handle = nullptr;
  if (!name || !*name) {
    handle = CreateMutexW(nullptr, FALSE, nullptr);
  } else {
    strName = name;
    CKSystem::MakeKernelObjectName(strName);
    SECURITY_ATTRIBUTES sa{};
    SECURITY_DESCRIPTOR sd{};
    CKSystem::GetSecurityAttributes(sa, sd);
    // Open first with wait and release rights only, so that a mutex another account made
    // is usable; create it when nobody has.
    handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, strName);
    if (!CKHandle::IsOpen(handle)) handle = CreateMutexW(&sa, FALSE, strName);
  }
  if (!CKHandle::IsOpen(handle)) {
    CKException exception;
    exception.AddSystemError(GetLastError(), KPOS);
    exception.AddInfo(u"MutexName", strName);
    throw exception;
  }
  return handle;
}

}  // namespace

CKMutexLock::~CKMutexLock() {
  KCATCH_BEGIN(u"CKMutexLock::~CKMutexLock")
    Clear();
  KCATCH_END_LOG
}

void CKMutexLock::Init(LPCWSTR name) {
  KCATCH_BEGIN(u"CKMutexLock::Init")
    Clear();
    m_hMutex = OpenOrCreateMutex(name);
  KCATCH_END_RETHROW
}

HANDLE CKMutexLock::CurrentHandle() {
  HANDLE current = m_hMutex.load();
  if (CKHandle::IsOpen(current)) return current;
  HANDLE created = OpenOrCreateMutex(nullptr);
  // Two threads taking a fresh lock at once must end up on the same mutex.
  if (m_hMutex.compare_exchange_strong(current, created)) return created;
  CKHandle::Close(created);
  return current;
}

bool CKMutexLock::Lock() {
  KCATCH_BEGIN(u"CKMutexLock::Lock")
    const DWORD result = WaitForSingleObject(CurrentHandle(), m_dwTimeout);
    // An abandoned mutex is ours now, like a released one.
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0) return false;
    m_bLocked = true;
    return true;
  KCATCH_END_RETHROW
}

void CKMutexLock::Unlock() {
  HANDLE handle = m_hMutex.load();
  if (!CKHandle::IsOpen(handle)) return;
  // Cleared before the release: once released, the next owner sets it, and must keep it.
  m_bLocked = false;
  if (ReleaseMutex(handle)) return;
  const DWORD err = GetLastError();
  KCATCH_BEGIN(u"CKMutexLock::Unlock")
    CKException exception;
    exception.AddSystemError(err, KPOS);
    CStringW strThread;
    strThread.Format(u"%u", GetCurrentThreadId());
    exception.AddInfo(u"ThreadID", strThread);
    CKLogging::Log(KLOG_WARNING, u"%s\n", exception.GetText());
  KCATCH_END_LOG
}

void CKMutexLock::Clear() {
  if (m_bLocked) Unlock();
  HANDLE handle = m_hMutex.exchange(nullptr);
  CKHandle::Close(handle);
}
