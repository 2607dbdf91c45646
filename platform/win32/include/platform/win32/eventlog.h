// The event log.  Each record is appended as one UTF-8 line to
// $KPLATFORM_ROOT/eventlog/<log>.log and kept in an in-process capture that tests read
// (testing/captures.h).
// A source belongs to the log under whose HKLM\System\CurrentControlSet\Services\EventLog
// key it is registered, else to "Application".
#pragma once

#include <string>

#include <platform/win32/basetypes.h>

using PSID = PVOID;

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

// Only the local machine: a server name other than NULL or "" fails with ERROR_BAD_NETPATH.
KP_WIN32_API HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
KP_WIN32_API BOOL DeregisterEventSource(HANDLE hEventLog);
KP_WIN32_API BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                               WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

namespace kp {

// "ERROR", "WARNING", "INFORMATION", "SUCCESS", "AUDIT_SUCCESS", "AUDIT_FAILURE" or the number.
KP_WIN32_API std::string EventTypeName(WORD type);

}  // namespace kp
