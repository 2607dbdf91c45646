// The logging front end as callers see it: CKLogging::Log and CKLogging::IsDebuggingLevel.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/format.h>

// Log levels.
inline constexpr int KLOG_NONE = 0;
inline constexpr int KLOG_ERROR = 1;
inline constexpr int KLOG_WARNING = 2;
inline constexpr int KLOG_INFO = 3;
inline constexpr int KLOG_DEBUG = 4;
inline constexpr int KLOG_STACKTRACE = 5;

struct SKLogLevel {
  int level;
  bool force = false;
};

class CKLogging {
 public:
  // Formats (wide printf conventions, "%s" a wide string) and writes one line.  Never throws.
  template <class... A>
  static void Log(const SKLogLevel& level, const char16_t* format, const A&... args) noexcept {
    try {
      if (level.level >= KLOG_DEBUG && !IsDebuggingLevel()) return;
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

  // True when a sink writes DEBUG lines.
  static bool IsDebuggingLevel() noexcept;
  static void LogInternal(int level, bool force, const CStringW& text) noexcept;

 private:
  static void LogFailed() noexcept;
};
