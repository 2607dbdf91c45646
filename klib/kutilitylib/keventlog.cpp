/*
 * Sends log lines to the Windows event log under the product's name. Init drops any source it
 * holds, tries to set up the registry values and the message library, and then registers the
 * source whether or not that setup worked. Log formats one text per event and depends on the
 * handle that Init left, unless the call is forced. Setup failures and failed reports go to the
 * debugger output.
 */
#include <kutilitylib/keventlog.h>

#include <kutilitylib/kfile.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/kregistry.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/eventlog.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>

#include <vector>

CKEventLog::~CKEventLog() {
  KLogGuarded(u"CKEventLog::~CKEventLog", [&] { Deregister(); });
}

void CKEventLog::Init() {
  KLogGuarded(u"CKEventLog::Init", [&] {
    // Without this a second Init would overwrite the held handle and leak it.
    Deregister();
    InitEventResources();
    m_hEventSource = RegisterEventSourceW(nullptr, m_config.m_pszProductName);
  });
}

void CKEventLog::Log(int level, const CStringW& text, bool force) {
  KLogGuarded(u"CKEventLog::Log", [&] {
    // With a configured level of 2, levels 1 and 2 pass and 3 is dropped. A forced call skips both
    // the level test and the test for a held source.
    if (!((m_config.m_nEventLevel >= level && m_hEventSource) || force)) return;
    const WORD type = level == 1   ? EVENTLOG_ERROR_TYPE
                      : level == 2 ? EVENTLOG_WARNING_TYPE
                                   : EVENTLOG_INFORMATION_TYPE;
    CStringW message;
    message.Format(u"%s %s (KLib %s)\n\n%s", m_config.m_pszProductName, m_config.m_pszProductVersion, KLIB_VERSION,
                   text);
    // The array points into message's buffer, so message must stay alive and unchanged until
    // ReportEventW returns.
    LPCWSTR strings[] = {message};
    if (!ReportEventW(m_hEventSource, type, 0, 1, nullptr, 1, 0, strings, nullptr)) {
      CStringW failure;
      failure.Format(u"ReportEvent failed, error: %u", GetLastError());
      OutputDebugStringW(failure);
    }
  });
}

bool CKEventLog::IsDebugging() { return m_config.m_nEventLevel >= 4; }

void CKEventLog::Deregister() {
  HANDLE source = m_hEventSource;
  // Cleared before the call, so the member does not keep a handle that has been given back.
  m_hEventSource = nullptr;
  if (source) DeregisterEventSource(source);
}

CStringW CKEventLog::GetMessageFilePath() {
  KCATCH_BEGIN(u"CKEventLog::GetMessageFilePath")
    std::vector<char16_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD size = static_cast<DWORD>(buffer.size());
      const DWORD n = GetModuleFileNameW(kp_this_module(), buffer.data(), size);
      if (n == 0) KTHROW_LASTERROR();
      // A result equal to the buffer size means the path was cut. A path of 300 characters fills
      // the first 260, the buffer grows to 520, and the next call returns 300 and ends the loop.
      if (n < size) break;
      buffer.resize(buffer.size() * 2);
    }
    const CStringW folder = CKFileUtilities::GetPathFromFilename(CStringW(buffer.data()));
    return CKFileUtilities::ConcatPathname(folder, KLOG_EVENT_MESSAGE_FILE);
  KCATCH_END_RETHROW
}

namespace {

// The embedded bytes of the message library.
void LoadMessageFileBytes(const BYTE*& data, DWORD& size) {
  KFUNCTION(u"CKEventLog::InitEventResources");
  const HMODULE module = kp_this_module();
  HRSRC info = FindResourceW(module, KLOG_EVENT_MESSAGE_RESOURCE, RT_RCDATA);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  // The bytes belong to the loaded module and are not freed here; they stay valid while the module
  // is loaded.
  data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  size = info ? SizeofResource(module, info) : 0;
  if (!data || size == 0) KTHROW_LASTERROR();
}

// Writes the whole file or none of it: a half-written library would stay for good, since an
// existing file is never written again.
void WriteMessageFile(const CStringW& path) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  LoadMessageFileBytes(data, size);
  CKFile file;
  file.Open(path);
  // The try starts after Open, so a file that could not be opened is not deleted. Close is inside
  // it, so a failing close also counts as a failed write.
  try {
    file.WriteBytes(data, size);
    file.Close();
  } catch (...) {
    // Closed before deletion, because an open handle can keep the file from being deleted. An
    // error from the deletion is swallowed so that the rethrow below still reports the write
    // failure.
    file.Close();
    try {
      CKFileUtilities::DeleteFileW(path, false);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

void CKEventLog::InitEventResources() {
  try {
    CStringW key = KLOG_EVENT_SOURCE_ROOT;
    key += u"\\";
    key += m_config.m_pszProductName;
    const CStringW path = GetMessageFilePath();
    // Registry values come first: if writing them is refused, the exception skips the rest and no
    // library file is written.
    CKRegistry::SetValue(key, u"EventMessageFile", path);
    CKRegistry::SetValue(key, u"TypesSupported", static_cast<DWORD>(7));
    if (!CKFileUtilities::FileExists(path)) WriteMessageFile(path);
  } catch (...) {
    OutputDebugStringW(u"CKEventLog: Failed to create event source file and registry resources");
  }
}
