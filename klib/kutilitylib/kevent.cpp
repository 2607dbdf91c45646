/*
 * Holds one event handle in an atomic, so that signalling, waiting and closing exchange it without
 * a lock. The event comes from Init or, failing that, from the first wait. That wait creates it
 * signalled, so a Signal sent before any event existed still lets the waiter through.
 */
#include <kutilitylib/kevent.h>

#include <kutilitylib/kexception.h>
#include <kutilitylib/khandle.h>

#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>

namespace {

HANDLE CreateAutoResetEvent(BOOL bInitialState) {
  KFUNCTION(u"CKEvent::Init");
  // Auto-reset: a wait that succeeds resets the event, so one Signal releases one waiter.
  HANDLE handle = CreateEventW(nullptr, FALSE, bInitialState, nullptr);
  if (!CKHandle::IsOpen(handle)) {
    CKException exception;
    exception.AddSystemError(GetLastError(), KPOS);
    exception.AddInfo(u"EventName", u"");
    throw exception;
  }
  return handle;
}

}  // namespace

CKEvent::~CKEvent() {
  KCATCH_BEGIN(u"CKEvent::~CKEvent")
    Close();
  KCATCH_END_LOG
}

void CKEvent::Init(BOOL bInitialState) {
  KCATCH_BEGIN(u"CKEvent::Init")
    Close();
    // If creation throws, no handle is left, and a later wait creates its own event.
    m_hEvent = CreateAutoResetEvent(bInitialState);
  KCATCH_END_RETHROW
}

void CKEvent::Signal() { SetEvent(m_hEvent.load()); }

bool CKEvent::WaitForEvent() {
  KCATCH_BEGIN(u"CKEvent::WaitForEvent")
    HANDLE handle = m_hEvent.load();
    if (!CKHandle::IsOpen(handle)) {
      HANDLE created = CreateAutoResetEvent(TRUE);
      // A Signal racing with the first wait sees one event, never a lost one.
      if (m_hEvent.compare_exchange_strong(handle, created)) {
        handle = created;
      } else {
        CKHandle::Close(created);
      }
    }
    const DWORD result = WaitForSingleObject(handle, INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0;
  KCATCH_END_RETHROW
}

void CKEvent::Close() {
  // Taking the handle out in one step means two concurrent calls cannot both close it.
  HANDLE handle = m_hEvent.exchange(nullptr);
  CKHandle::Close(handle);
}
