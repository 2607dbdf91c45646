#include <platform/win32/callguard.h>
#include <platform/win32/eventlog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/time.h>

#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/registry.h>
#include <platform/win32/testing/captures.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "environment/envlock.h"
#include "capture.h"
#include "fdutil.h"
#include "handles.h"

namespace {

constexpr size_t kCaptureLimit = 1000;
constexpr char16_t kLogsKey[] = u"System\\CurrentControlSet\\Services\\EventLog";

std::atomic<DWORD> g_failure{0};

auto& TheCapture() {
  static auto* capture = new kp::win32::BoundedCapture<kp::testing::EventRecord>(kCaptureLimit);
  return *capture;
}

struct EventSource : kp::win32::KernelObject {
  const char* TypeName() const override { return "EventSource"; }
  std::u16string source;
  std::u16string log;
};

// The log's name becomes a file name: only plain names qualify.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == u'.') return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_' || c == u'.' || c == u' ';
    if (!ok) return false;
  }
  return true;
}

std::u16string LogOfSource(const std::u16string& source) {
  HKEY logs;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogsKey, 0, KEY_READ, &logs) != ERROR_SUCCESS) return u"Application";
  std::u16string found = u"Application";
  char16_t name[KP_REG_MAX_KEY_NAME + 1];
  for (DWORD i = 0;; ++i) {
    DWORD cch = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(logs, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string sub = std::u16string(name) + u"\\" + source;
    HKEY h;
    if (RegOpenKeyExW(logs, sub.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
      RegCloseKey(h);
      if (IsPlainName(name)) found = name;
      break;
    }
  }
  RegCloseKey(logs);
  return found;
}

// One field of a record: the separators and line ends by name, every other control character
// by its code, so that no text can draw on a terminal or break the record.
std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char c : kp::Utf16ToUtf8Lossy(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return kp::EscapeControls(out);
}

std::string LocalTimeText() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm {};
  kp::win32::LocalTimeParts(tv.tv_sec, tm);
  char date[32], zone[8], buf[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  strftime(zone, sizeof zone, "%z", &tm);
  std::snprintf(buf, sizeof buf, "%s.%03d %s", date, static_cast<int>(tv.tv_usec / 1000), zone);
  return buf;
}

// time, type, source, category, event id, data (hex, "-" for none), then one field a string.
std::string LineOf(const kp::testing::EventRecord& r) {
  std::string line = LocalTimeText() + "\t" + kp::EventTypeName(r.type) + "\t" + Escaped(r.source) + "\t" +
                     std::to_string(r.category) + "\t" + std::to_string(r.eventId) + "\t";
  if (r.data.empty()) line += "-";
  char hex[3];
  for (BYTE b : r.data) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    line += hex;
  }
  for (const auto& s : r.strings) line += "\t" + Escaped(s);
  return line + "\n";
}

DWORD Append(const kp::testing::EventRecord& r) {
  const std::string dir = kp::StateDir("eventlog");
  if (dir.empty()) return kp::Win32ErrorFromErrno(errno);
  std::string log;
  kp::Utf16ToUtf8(r.log, log);
  kp::win32::LockedFile file(dir + "/" + log + ".log", O_WRONLY | O_APPEND);
  if (file.error()) return file.error();
  if (!kp::win32::WriteAll(file.fd(), LineOf(r))) return kp::Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) try {
  if (const DWORD f = g_failure.load()) {
    SetLastError(f);
    return nullptr;
  }
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  if (!lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto source = std::make_shared<EventSource>();
  source->source = lpSourceName;
  source->log = LogOfSource(source->source);
  return kp::win32::InsertHandle(std::move(source));
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL DeregisterEventSource(HANDLE hEventLog) try {
  if (!kp::win32::LookupHandleAs<EventSource>(hEventLog)) return kp::FailWith(ERROR_INVALID_HANDLE);
  return kp::win32::RemoveHandle(hEventLog) ? TRUE : FALSE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) try {
  if (const DWORD f = g_failure.load()) return kp::FailWith(f);
  const auto source = kp::win32::LookupHandleAs<EventSource>(hEventLog);
  if (!source) return kp::FailWith(ERROR_INVALID_HANDLE);
  if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData)) return kp::FailWith(ERROR_INVALID_PARAMETER);
  kp::testing::EventRecord r;
  r.log = source->log;
  r.source = source->source;
  r.type = wType;
  r.category = wCategory;
  r.eventId = dwEventID;
  for (WORD i = 0; i < wNumStrings; ++i) {
    if (!lpStrings[i]) return kp::FailWith(ERROR_INVALID_PARAMETER);
    r.strings.emplace_back(lpStrings[i]);
  }
  const BYTE* raw = static_cast<const BYTE*>(lpRawData);
  r.data.assign(raw, raw + (raw ? dwDataSize : 0));
  if (const DWORD e = Append(r)) return kp::FailWith(e);
  TheCapture().Add(std::move(r));
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

namespace kp::testing {

std::vector<EventRecord> EventLogCapture() { return TheCapture().Snapshot(); }
void ClearEventLogCapture() { TheCapture().Clear(); }

void SetEventLogFailure(DWORD error) { g_failure.store(error); }

}  // namespace kp::testing

namespace kp {

std::string EventTypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "SUCCESS";
    case EVENTLOG_ERROR_TYPE: return "ERROR";
    case EVENTLOG_WARNING_TYPE: return "WARNING";
    case EVENTLOG_INFORMATION_TYPE: return "INFORMATION";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return std::to_string(type);
  }
}

}  // namespace kp
