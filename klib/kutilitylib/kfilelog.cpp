#include <kutilitylib/kfilelog.h>
#include <kutilitylib/kstringhelper.h>

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/klogging.h>

#include <platform/win32/systime.h>
#include <platform/win32/thread.h>

CKFileLog::~CKFileLog() {
  KLogGuarded(u"CKFileLog::~CKFileLog", [&] { m_mutex.Clear(); });
}

void CKFileLog::Init() {
  KLogGuarded(u"CKFileLog::Init", [&] { m_mutex.Init(m_config.m_strFilePath); });
}

void CKFileLog::SetConfig(const CKLogConfig& config) {
  KLogGuarded(u"CKFileLog::SetConfig", [&] { m_config = config; });
}

bool CKFileLog::IsDebugging() { return m_config.m_nFileLevel >= 4; }

CStringW CKFileLog::GetOldFilePath(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileLog::GetOldFilePath")
    const CStringW name = CKFileUtilities::GetFilenameWithoutExtension(path) + u"_old" +
                          CKFileUtilities::GetFileExtension(CKFileUtilities::GetFilenameFromPath(path));
    const CStringW folder = CKFileUtilities::GetPathFromFilename(path);
    return folder.IsEmpty() ? name : CKFileUtilities::ConcatPathname(folder, name);
  KCATCH_END_RETHROW
}

namespace {

// A record is one line that starts with its date.  A message's later lines get a TAB in front,
// so that no text, whatever it holds, can be read as a record of its own; empty lines stay
// empty.  The text itself is kept whole.
CStringW IndentFollowingLines(const CStringW& text) {
  CStringW out;
  const int n = text.GetLength();
  for (int i = 0; i < n; ++i) {
    const char16_t c = text[i];
    out += c;
    const bool endsLine = c == u'\n' || (c == u'\r' && (i + 1 >= n || text[i + 1] != u'\n'));
    if (endsLine && i + 1 < n && text[i + 1] != u'\r' && text[i + 1] != u'\n') out += u'\t';
  }
  return out;
}

}  // namespace

void CKFileLog::Log(int level, const CStringW& text, bool force) {
  KLogGuarded(u"CKFileLog::Log", [&] {
    const CStringW& path = m_config.m_strFilePath;
    if (!((m_config.m_nFileLevel >= level && !path.IsEmpty()) || force)) return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const char16_t* name = CKLogging::GetLevelName(level);
    CStringW number;
    if (!name) {
      number.Format(u"%d", level);
      name = number;
    }
    CStringW line;
    line.Format(u"%04d-%02d-%02d\t%02d:%02d:%02d.%04d\t%s\t%d\t%s\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds, name, GetCurrentThreadId(),
                IndentFollowingLines(text));
    line = CKStringHelper::ConvertNewlinesTo(line);
    CKLockHolder holder(m_mutex);
    // 64-bit on both sides: a file past 4 GiB is still over the limit.
    if (CKFileUtilities::GetFileSize(path) > static_cast<ULONGLONG>(m_config.m_dwFileMaxSize)) {
      CKFileUtilities::MoveFileW(path, GetOldFilePath(path));
    }
    CKFileUtilities::WriteTextFile(path, line);
  });
}
