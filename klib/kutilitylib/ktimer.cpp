#include <kutilitylib/ktimer.h>

#include <kutilitylib/klogbase.h>
#include <kutilitylib/klogging.h>

#include <platform/win32/systime.h>

namespace {

LONGLONG Counter() {
  LARGE_INTEGER value{};
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

}  // namespace

CKTimer::CKTimer(const CStringW& label, const CStringW& function, const CStringW& file, int line) noexcept {
  CStringW name;
  KLogGuarded(u"CKTimer::CKTimer", [&] { name.Format(u"%s\t%s\t%s\t%d", label, function, file, line); });
  Start(name);
}

CKTimer::CKTimer(const char16_t* label, const char16_t* function, const char16_t* file, int line) noexcept
    : m_pszLabel(label), m_pszFunction(function), m_pszFile(file), m_nLine(line) {
  Begin();
}

CKTimer::~CKTimer() { Stop(); }

void CKTimer::Start(const CStringW& name) noexcept {
  KLogGuarded(u"CKTimer::Start", [&] { m_strName = name; });
  m_pszLabel = nullptr;
  Begin();
}

void CKTimer::Begin() noexcept {
  m_bEnabled = true;
  m_bStopped = false;
  m_nStart = Counter();
  WriteLine(u"==TIMER START==", 0.0);
}

const CStringW& CKTimer::Name() noexcept {
  if (m_pszLabel && m_strName.IsEmpty())
    KLogGuarded(u"CKTimer::CKTimer", [&] {
      m_strName.Format(u"%s\t%s\t%s\t%d", m_pszLabel, m_pszFunction ? m_pszFunction : u"", m_pszFile ? m_pszFile : u"",
                       m_nLine);
    });
  return m_strName;
}

double CKTimer::Stop() noexcept {
  if (m_bStopped) return 0.0;
  const LONGLONG now = Counter();
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const double milliseconds =
      frequency.QuadPart > 0 ? static_cast<double>(now - m_nStart) * 1000.0 / static_cast<double>(frequency.QuadPart)
                             : 0.0;
  WriteLine(u"==TIMER END==", milliseconds);
  m_bStopped = true;
  return milliseconds;
}

void CKTimer::WriteLine(const char16_t* marker, double milliseconds) noexcept {
  if (!m_bEnabled || !CKLogging::IsDebuggingLevel()) return;
  KLogGuarded(u"CKTimer::WriteLine", [&] {
    CStringW line;
    if (milliseconds > 0) {
      line.Format(u"%s\t%s\t%.8f\tms\n", marker, Name(), milliseconds);
    } else {
      line.Format(u"%s\t%s\n", marker, Name());
    }
    // A finished text: a "%" in the name is not a placeholder.
    CKLogging::Log(KLOG_DEBUG, u"%s", line);
  });
}
