// A scoped performance timer: a DEBUG line when it starts and one with the elapsed
// milliseconds when it stops or goes out of scope.  Belongs to the thread that built it.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

class CKTimer {
 public:
  // Named "label\tfunction\tfile\tline"; starts at once.
  CKTimer(const CStringW& label, const CStringW& function, const CStringW& file, int line) noexcept;
  // The same for texts that outlive the timer (literals): the name is made only for a line
  // that is written, since timers run on every item while their lines are rarely wanted.
  CKTimer(const char16_t* label, const char16_t* function, const char16_t* file, int line) noexcept;
  ~CKTimer();
  CKTimer(const CKTimer&) = delete;
  CKTimer& operator=(const CKTimer&) = delete;

  // Starts, or starts again, under `name`.
  void Start(const CStringW& name) noexcept;
  // The elapsed milliseconds; 0.0 when already stopped.
  double Stop() noexcept;

 private:
  void WriteLine(const char16_t* marker, double milliseconds) noexcept;

  void Begin() noexcept;
  // The name, made now from the texts of the second constructor when it is still empty.
  const CStringW& Name() noexcept;

  bool m_bEnabled = false;
  LONGLONG m_nStart = 0;
  CStringW m_strName;
  const char16_t* m_pszLabel = nullptr;
  const char16_t* m_pszFunction = nullptr;
  const char16_t* m_pszFile = nullptr;
  int m_nLine = 0;
  bool m_bStopped = false;
};
