// Until the configured sinks exist, WARNING and more severe lines go to the debugger output.
#include <kutilitylib/klogging.h>

#include <platform/win32/debugoutput.h>

bool CKLogging::IsDebuggingLevel() noexcept { return false; }

void CKLogging::LogInternal(int level, bool /*force*/, const CStringW& text) noexcept {
  if (level > KLOG_NONE && level <= KLOG_WARNING) OutputDebugStringW(text);
}

void CKLogging::LogFailed() noexcept { OutputDebugStringW(u"CKLogging::Log: a line could not be written.\n"); }
