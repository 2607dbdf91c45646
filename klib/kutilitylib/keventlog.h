// The event-log sink: one event per line under the product's source, whose registration
// names the message library written beside the module.
#pragma once

#include <kutilitylib/klogbase.h>

#include <platform/win32/basetypes.h>

// Below it, the product's source key.
inline constexpr const char16_t* KLOG_EVENT_SOURCE_ROOT =
    u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr const char16_t* KLOG_EVENT_MESSAGE_FILE = u"KEventMessages.dll";
// The embedded bytes of the message library: resource type RT_RCDATA, this name.
inline constexpr const char16_t* KLOG_EVENT_MESSAGE_RESOURCE = u"KEventMessages";

class CKEventLog final : public CKLogBase {
 public:
  CKEventLog() = default;
  ~CKEventLog();
  CKEventLog(const CKEventLog&) = delete;
  CKEventLog& operator=(const CKEventLog&) = delete;

  // Registers the message library (quietly failing without administrator rights), then the
  // event source.
  void Init() override;
  // Acts when the configured level reaches `level` and a source is held, or when forced.
  void Log(int level, const CStringW& text, bool force) override;
  bool IsDebugging() override;

  void Deregister();
  // The source key under HKLM and the message library beside the module; a failure gives one
  // debugger line and no exception.
  void InitEventResources();

  // The message library's path: the folder of this module's file and KLOG_EVENT_MESSAGE_FILE.
  static CStringW GetMessageFilePath();

 private:
  HANDLE m_hEventSource = nullptr;
};
