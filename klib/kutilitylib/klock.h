// The lock interface, its scoped holder, and the critical-section and mutex locks.
#pragma once

#include <platform/atl/atlcore.h>
#include <platform/win32/basetypes.h>

#include <atomic>

class CKLock {
 public:
  // True when the caller now holds the lock.
  virtual bool Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  // Never deleted through the interface.
  ~CKLock() = default;
};

// Takes the lock when built and releases it when destroyed, only if it obtained it.  A lock
// that cannot be taken throws the system error: the scope never runs unguarded.
class CKLockHolder {
 public:
  explicit CKLockHolder(CKLock& lock);
  virtual ~CKLockHolder();
  CKLockHolder(const CKLockHolder&) = delete;
  CKLockHolder& operator=(const CKLockHolder&) = delete;

 private:
  bool m_bLocked = false;
  CKLock* m_pLock;
};

// A critical section: re-entrant on one thread, this process only.
class CKCOMLock : public CKLock, public CComAutoCriticalSection {
 public:
  CKCOMLock() = default;
  bool Lock() override;
  void Unlock() override;
};

// A mutex, unnamed or named (then shared by every process that names it).
class CKMutexLock : public CKLock {
 public:
  CKMutexLock() = default;
  ~CKMutexLock();
  CKMutexLock(const CKMutexLock&) = delete;
  CKMutexLock& operator=(const CKMutexLock&) = delete;

  // NULL or empty: an unnamed mutex.  Otherwise the mutex of the kernel-object name.
  void Init(LPCWSTR name);
  // Creates an unnamed mutex first when none is open; threads racing here share one.
  bool Lock() override;
  // Never throws: a failed release is logged at WARNING.
  void Unlock() override;
  // Releases when held, then closes the handle.
  void Clear();

 private:
  HANDLE CurrentHandle();

  DWORD m_dwTimeout = INFINITE;
  std::atomic<HANDLE> m_hMutex{nullptr};
  std::atomic<bool> m_bLocked{false};
};
