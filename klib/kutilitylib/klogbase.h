// The sink base class of the log, and the guard every logging operation runs under.
#pragma once

#include <kutilitylib/kexception.h>
#include <kutilitylib/klogconfig.h>

#include <platform/atl/atlstr.h>

// One debugger text for a failure inside logging: "Error in logging function <name> : \n"
// and the exception's text, or "Access violation in logging function <name>" for anything
// that is not a CKException.
void KLogReportFailure(const char16_t* function, const CKException* exception) noexcept;

// Runs `body`; whatever it throws is reported with KLogReportFailure.  True when it finished.
template <class F>
bool KLogGuarded(const char16_t* function, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (const CKException& exception) {
    KLogReportFailure(function, &exception);
  } catch (...) {
    KLogReportFailure(function, nullptr);
  }
  return false;
}

class CKLogBase {
 public:
  virtual void Init() {}
  virtual void Log(int level, const CStringW& text, bool force) = 0;
  virtual void SetConfig(const CKLogConfig& config) { m_config = config; }
  // True when the sink is configured for DEBUG lines or more.
  virtual bool IsDebugging() = 0;

  const CKLogConfig& GetConfig() const { return m_config; }

 protected:
  // Sinks are members of the logging object, never deleted through the base.
  ~CKLogBase() = default;

  CKLogConfig m_config;
};
