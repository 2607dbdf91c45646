// Events, mutexes, waits, critical sections, security descriptors and interlocked operations.
//
// Security attributes are accepted by every creation call and mean nothing more here: a NULL
// pointer or any descriptor gives the default: every account may wait on a mutex of the
// Global namespace and release it (its lock file is readable and writable by all), while a
// mutex of the Local namespace is the user's alone (a lock file of that name owned by another
// account is refused with ERROR_ACCESS_DENIED).  bInheritHandle is ignored, since no handle
// is inherited across exec.
//
// Object names: "Global\name" and "Local\name" (prefixes in any case) are two namespaces; a
// name without a prefix is in the Local one.  The rest of the name is case-sensitive and may
// not contain '\' (ERROR_PATH_NOT_FOUND).  Events and mutexes share one namespace per process;
// only mutexes are shared with other processes.
#pragma once

#include <platform/win32/accessrights.h>
#include <platform/win32/basetypes.h>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Access rights.  They are accepted and not enforced: every handle may wait and signal.
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

// ---- events ----
// A name makes one object per name in this process; a second create with that name opens it
// and sets ERROR_ALREADY_EXISTS (its arguments are then ignored).  A name held by a mutex
// fails with ERROR_INVALID_HANDLE.  Success clears the last error.
KP_WIN32_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                 LPCWSTR lpName);
// ERROR_FILE_NOT_FOUND when no event of that name exists in this process.
KP_WIN32_API HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
KP_WIN32_API BOOL SetEvent(HANDLE hEvent);
KP_WIN32_API BOOL ResetEvent(HANDLE hEvent);

// ---- mutexes ----
// Recursive, owned by a thread; a thread that ends while owning one abandons it, and the next
// owner's wait returns WAIT_ABANDONED_0 + i.  A named mutex also excludes other processes and
// is abandoned when its owning process dies.  Creating an existing name sets
// ERROR_ALREADY_EXISTS and ignores bInitialOwner.
KP_WIN32_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// ERROR_FILE_NOT_FOUND when no process has a mutex of that name open.
KP_WIN32_API HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
KP_WIN32_API BOOL ReleaseMutex(HANDLE hMutex);

// ---- waits ----
// Events, mutexes and threads (a thread is signalled when it has ended).  Time-outs in
// milliseconds, 0 polls, INFINITE never ends.  A wait that needs a mutex held by another
// process polls its lock with a back-off of 1 to 16 ms, within the time-out.
KP_WIN32_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
KP_WIN32_API DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
// nCount 1 to MAXIMUM_WAIT_OBJECTS, else ERROR_INVALID_PARAMETER; with bWaitAll a handle
// may appear only once (ERROR_INVALID_PARAMETER) and all objects are taken at once.
KP_WIN32_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
KP_WIN32_API DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                            BOOL bAlertable);

// ---- critical sections ----
// Recursive locks of this process, held inline: initialising never allocates and never fails.
// A zero-filled CRITICAL_SECTION may be deleted.  Leaving one that the thread does not own
// does nothing.  The spin count is stored only.
struct CRITICAL_SECTION {
  alignas(8) unsigned char Storage[64];
  void* Impl;  // NULL until initialised
  ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;
#define CRITICAL_SECTION_NO_DEBUG_INFO 0x01000000u

KP_WIN32_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KP_WIN32_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
KP_WIN32_API BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD Flags);
KP_WIN32_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KP_WIN32_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KP_WIN32_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KP_WIN32_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- security descriptors ----
// Kept for the callers that build one for a named object; no call enforces them (see above).
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
using SECURITY_DESCRIPTOR_CONTROL = WORD;
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PVOID Owner;
  PVOID Group;
  PACL Sacl;
  PACL Dacl;
};
using PSECURITY_DESCRIPTOR = PVOID;
#define SECURITY_DESCRIPTOR_REVISION 1u
#define SDDL_REVISION_1 1u
#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u
#define SE_DACL_PROTECTED 0x1000u
#define SE_SELF_RELATIVE 0x8000u

// Revision other than SECURITY_DESCRIPTOR_REVISION: ERROR_INVALID_PARAMETER.
KP_WIN32_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
KP_WIN32_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                            BOOL bDaclDefaulted);
KP_WIN32_API BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent,
                                            PACL* pDacl, LPBOOL lpbDaclDefaulted);
KP_WIN32_API BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor);
// Checks the descriptor text ("O:", "G:", "D:" and "S:" parts, each ACE as "(type;flags;
// rights;;;trustee)") and returns a self-relative descriptor allocated with LocalAlloc, to
// be freed with LocalFree.  Text that does not parse: ERROR_INVALID_SECURITY_DESCR.
KP_WIN32_API BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                       DWORD StringSDRevision,
                                                                       PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                       PULONG SecurityDescriptorSize);

// ---- interlocked operations (sequentially consistent) ----
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Returns the value before the call; *p becomes exchange only when it was comparand.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
