// The auto-reset event.
#pragma once

#include <platform/win32/basetypes.h>

#include <atomic>

class CKEvent {
 public:
  CKEvent() = default;
  virtual ~CKEvent();
  CKEvent(const CKEvent&) = delete;
  CKEvent& operator=(const CKEvent&) = delete;

  // Replaces any open handle by a new unnamed auto-reset event.
  void Init(BOOL bInitialState);
  void Signal();
  // Creates a signalled event first when none is open, so the first wait returns at once.
  bool WaitForEvent();
  void Close();

 private:
  std::atomic<HANDLE> m_hEvent{nullptr};
};
