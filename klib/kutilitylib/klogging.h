// The process-wide log: CKLogging::Log writes one line to the sinks the per-user
// configuration selects, CKLogging::IsDebuggingLevel tells whether DEBUG lines go anywhere.
// Safe from any thread, before and after every other global of the module exists.
#pragma once

#include <kutilitylib/keventlog.h>
#include <kutilitylib/kfilelog.h>
#include <kutilitylib/klock.h>
#include <kutilitylib/klogconfig.h>

#include <platform/atl/atlstr.h>
#include <platform/win32/format.h>

#include <atomic>

namespace kp::testing {
void ResetLogging() noexcept;
}

// Log levels.
inline constexpr int KLOG_NONE = 0;
inline constexpr int KLOG_ERROR = 1;
inline constexpr int KLOG_WARNING = 2;
inline constexpr int KLOG_INFO = 3;
inline constexpr int KLOG_DEBUG = 4;
inline constexpr int KLOG_STACKTRACE = 5;

struct SKLogLevel {
  int level;
  // The event log writes a forced line whatever its level.
  bool force = false;
};

class CKLogging {
 public:
  // Formats (wide printf conventions, "%s" a wide string) and writes one line.  A DEBUG or
  // STACKTRACE line is not even formatted while no sink is at that level, nor, once the
  // configuration is read, a line of another level that no sink takes.  Never throws.
  template <class... A>
  static void Log(const SKLogLevel& level, const char16_t* format, const A&... args) noexcept {
    try {
      if (level.level >= KLOG_DEBUG ? !IsDebuggingLevel() : !level.force && IsDroppedLevel(level.level)) return;
      CStringW text;
      text.Format(format, args...);
      LogInternal(level.level, level.force, text);
    } catch (...) {
      LogFailed();
    }
  }
  template <class... A>
  static void Log(int level, const char16_t* format, const A&... args) noexcept {
    Log(SKLogLevel{level}, format, args...);
  }

  // True when either sink is configured for DEBUG lines (the file sink even without a path).
  static bool IsDebuggingLevel() noexcept;
  // True when the configuration is read and neither sink writes unforced lines of the level.
  static bool IsDroppedLevel(int level) noexcept;
  // Writes a finished text.  The first line or check of the process reads the configuration.
  static void LogInternal(int level, bool force, const CStringW& text) noexcept;

  // "NONE" ... "STACKTRACE"; NULL outside 0 to 5.
  static const char16_t* GetLevelName(int level) noexcept;

 private:
  friend void kp::testing::ResetLogging() noexcept;  // testing/kloggingtesting.h

  CKLogging() = default;
  static CKLogging& Instance() noexcept;
  static void LogFailed() noexcept;

  void Init() noexcept;
  bool IsDebuggingLevelInternal() noexcept;
  void Write(int level, bool force, const CStringW& text) noexcept;

  CKLogConfig m_config;
  CKEventLog m_eventLog;
  CKFileLog m_fileLog;
  // Set, with release order, only once the configuration and both sinks are complete.
  std::atomic<bool> m_bInitialized{false};
  CKMutexLock m_lock;
};
