#include <kutilitylib/klogging.h>

#include <platform/win32/debugoutput.h>

#include <new>

namespace {

// Set while this thread is inside logging: a line logged from there (a failed mutex release
// in the file sink, a trace of the registry) would recurse or wait on a lock this thread
// holds, so it goes to the debugger output only.
thread_local bool t_bInsideLogging = false;

class CInsideLogging {
 public:
  CInsideLogging() { t_bInsideLogging = true; }
  ~CInsideLogging() { t_bInsideLogging = false; }
  CInsideLogging(const CInsideLogging&) = delete;
  CInsideLogging& operator=(const CInsideLogging&) = delete;
};

}  // namespace

const char16_t* CKLogging::GetLevelName(int level) noexcept {
  static constexpr const char16_t* names[] = {u"NONE", u"ERROR", u"WARNING", u"INFO", u"DEBUG", u"STACKTRACE"};
  return level >= 0 && level < 6 ? names[level] : nullptr;
}

CKLogging& CKLogging::Instance() noexcept {
  // Never destroyed: globals of the module may still log while they are torn down.
  alignas(CKLogging) static unsigned char storage[sizeof(CKLogging)];
  static CKLogging* const instance = new (storage) CKLogging();
  return *instance;
}

void CKLogging::Init() noexcept {
  KLogGuarded(u"CKLogging::Init", [&] {
    // A lock that cannot be taken throws here: Init is skipped and the next line tries again.
    CKLockHolder holder(m_lock);
    if (m_bInitialized.load(std::memory_order_acquire)) return;
    m_config.ReadConfig();
    m_eventLog.SetConfig(m_config);
    m_fileLog.SetConfig(m_config);
    m_eventLog.Init();
    m_fileLog.Init();
    m_bInitialized.store(true, std::memory_order_release);
  });
}

bool CKLogging::IsDebuggingLevelInternal() noexcept {
  bool debugging = false;
  KLogGuarded(u"CKLogging::IsDebuggingLevelInternal", [&] {
    if (!m_bInitialized.load(std::memory_order_acquire) && !t_bInsideLogging) {
      CInsideLogging inside;
      Init();
    }
    if (!m_bInitialized.load(std::memory_order_acquire)) return;
    debugging = m_eventLog.IsDebugging() || m_fileLog.IsDebugging();
  });
  return debugging;
}

void CKLogging::Write(int level, bool force, const CStringW& text) noexcept {
  if (t_bInsideLogging) {
    OutputDebugStringW(text);
    return;
  }
  CInsideLogging inside;
  KLogGuarded(u"CKLogging::LogInternal", [&] {
    if (!m_bInitialized.load(std::memory_order_acquire)) Init();
    // Without a complete configuration the sinks are not read: the line is not lost either.
    if (!m_bInitialized.load(std::memory_order_acquire)) {
      OutputDebugStringW(text);
      return;
    }
    if (m_config.m_nEventLevel >= level || force) m_eventLog.Log(level, text, force);
    if (m_config.m_nFileLevel >= level && !m_config.m_strFilePath.IsEmpty()) m_fileLog.Log(level, text, false);
  });
}

bool CKLogging::IsDebuggingLevel() noexcept { return Instance().IsDebuggingLevelInternal(); }

bool CKLogging::IsDroppedLevel(int level) noexcept {
  // Write's test, without the line: most INFO lines go nowhere.  Lines logged while logging
  // go to the debugger output, and so do lines before the configuration is complete.
  CKLogging& self = Instance();
  if (t_bInsideLogging || !self.m_bInitialized.load(std::memory_order_acquire)) return false;
  const CKLogConfig& config = self.m_config;
  return config.m_nEventLevel < level && (config.m_nFileLevel < level || config.m_strFilePath.IsEmpty());
}

void CKLogging::LogInternal(int level, bool force, const CStringW& text) noexcept {
  Instance().Write(level, force, text);
}

void CKLogging::LogFailed() noexcept {
  try {
    throw;
  } catch (const CKException& exception) {
    KLogReportFailure(u"CKLogging::Log", &exception);
  } catch (...) {
    KLogReportFailure(u"CKLogging::Log", nullptr);
  }
}

void kp::testing::ResetLogging() noexcept {
  CKLogging& self = CKLogging::Instance();
  KLogGuarded(u"kp::testing::ResetLogging", [&] {
    CKLockHolder holder(self.m_lock);
    self.m_bInitialized.store(false, std::memory_order_release);
    self.m_eventLog.Deregister();
    self.m_config = CKLogConfig();
    self.m_eventLog.SetConfig(self.m_config);
    self.m_fileLog.SetConfig(self.m_config);
  });
}
