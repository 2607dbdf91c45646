// Critical-section wrappers and the thread models that pick them.
#pragma once

#include <platform/atl/atldef.h>
#include <platform/win32/sync.h>

// Init/Term are explicit; Lock before Init is a caller's error, as on the platform.
class CComCriticalSection {
 public:
  CComCriticalSection() noexcept : m_sec{} {}
  HRESULT Init() noexcept {
    // A spin count of 0 makes a contended Lock wait at once. On failure the thread's last error
    // becomes the HRESULT, with E_FAIL standing in for an error of 0, so a failed Init cannot look
    // like S_OK.
    return InitializeCriticalSectionAndSpinCount(&m_sec, 0) ? S_OK : AtlHresultFromLastError();
  }
  HRESULT Term() noexcept {
    DeleteCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Lock() noexcept {
    EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() noexcept {
    LeaveCriticalSection(&m_sec);
    return S_OK;
  }

  CRITICAL_SECTION m_sec;
};

// Initialised in the constructor (throws CAtlException when that fails), deleted in the
// destructor; Init/Term are not part of its face.
class CComAutoCriticalSection : public CComCriticalSection {
 public:
  CComAutoCriticalSection() {
    HRESULT hr = CComCriticalSection::Init();
    // Throwing here leaves the object unconstructed, so its destructor does not run and Term is
    // not called on a section that was never initialised.
    if (FAILED(hr)) AtlThrow(hr);
  }
  ~CComAutoCriticalSection() { CComCriticalSection::Term(); }
  CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
  CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;

 private:
  using CComCriticalSection::Init;
  using CComCriticalSection::Term;
};

// Init explicitly, deleted by the destructor when it was initialised.
class CComSafeDeleteCriticalSection : public CComCriticalSection {
 public:
  ~CComSafeDeleteCriticalSection() {
    // The flag is false when Init failed, was never called, or was already undone by Term, so the
    // section is deleted once at most.
    if (m_bInitialized) CComCriticalSection::Term();
  }
  HRESULT Init() noexcept {
    HRESULT hr = CComCriticalSection::Init();
    m_bInitialized = SUCCEEDED(hr);
    return hr;
  }
  HRESULT Term() noexcept {
    if (!m_bInitialized) return S_OK;
    // Cleared so that a second Term, or the destructor after an explicit Term, finds nothing left
    // to delete.
    m_bInitialized = false;
    return CComCriticalSection::Term();
  }

 private:
  bool m_bInitialized = false;
};
using CComAutoDeleteCriticalSection = CComSafeDeleteCriticalSection;

// Offers the same four calls as the real sections but does nothing, so code written against a
// thread model's section types compiles unchanged and pays for no locking.
class CComFakeCriticalSection {
 public:
  HRESULT Lock() noexcept { return S_OK; }
  HRESULT Unlock() noexcept { return S_OK; }
  HRESULT Init() noexcept { return S_OK; }
  HRESULT Term() noexcept { return S_OK; }
};

// Holds a lock for a scope; Unlock early is allowed.
template <class TLock>
class CComCritSecLock {
 public:
  // With bInitialLock false the holder starts unlocked and the caller may call Lock later. The
  // flag starts false because Lock asserts that and sets it only on success.
  explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) : m_cs(cs), m_bLocked(false) {
    if (bInitialLock) {
      HRESULT hr = Lock();
      if (FAILED(hr)) AtlThrow(hr);
    }
  }
  ~CComCritSecLock() {
    if (m_bLocked) Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;
  HRESULT Lock() {
    // One flag cannot record nested entries: a second Lock through the same holder would enter the
    // section twice, yet the destructor would leave it once.
    ATLASSERT(!m_bLocked);
    HRESULT hr = m_cs.Lock();
    if (SUCCEEDED(hr)) m_bLocked = true;
    return hr;
  }
  void Unlock() {
    ATLASSERT(m_bLocked);
    m_cs.Unlock();
    m_bLocked = false;
  }

 private:
  // Held by reference, so the lock object must outlive this holder.
  TLock& m_cs;
  bool m_bLocked;
};

// Counts are atomic while the section types are no-ops, for objects counted from several threads
// that need no lock of their own.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG volatile* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  // Returns the value this very call produced: from 2, two racing calls get 1 and 0, so just one
  // caller sees the count reach 0.
  static ULONG Decrement(LONG volatile* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG volatile* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG volatile* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComAutoCriticalSection;
  using AutoDeleteCriticalSection = CComAutoDeleteCriticalSection;
  using CriticalSection = CComCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Plain counts: objects of this model are used by one thread at a time.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG volatile* p) noexcept {
    LONG v = *p + 1;
    *p = v;
    return static_cast<ULONG>(v);
  }
  static ULONG Decrement(LONG volatile* p) noexcept {
    // The new value is kept in a local, so the result is what was stored without reading the
    // volatile again: from 1, it stores and returns 0.
    LONG v = *p - 1;
    *p = v;
    return static_cast<ULONG>(v);
  }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;
using CComApartmentThreadModel = CComSingleThreadModel;
