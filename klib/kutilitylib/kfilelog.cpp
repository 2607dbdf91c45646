#include <kutilitylib/kfilelog.h>
#include <kutilitylib/kstringhelper.h>

#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/khandle.h>
#include <kutilitylib/klogging.h>

#include <platform/win32/fileapi.h>

#include <cstring>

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

// A process that died in the middle of a record left it without its line end, maybe in the
// middle of a UTF-16 unit, and the next record would run on from it, or read as nonsense from
// the broken unit on.  The unit is completed (a lone first byte is the byte-order mark's) and
// CR LF is returned to go in front of the next record when the file does not end with one.
CStringW EndTornRecord(const CStringW& path) {
  HANDLE file = CreateFileW(CKFileUtilities::GetUnicodePath(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!CKHandle::IsOpen(file)) return CStringW();
  CStringW prefix;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    LARGE_INTEGER position{};
    DWORD done = 0;
    if (size.QuadPart % 2 != 0) {
      const BYTE pad = size.QuadPart == 1 ? 0xFE : 0x00;
      position.QuadPart = size.QuadPart;
      if (SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && WriteFile(file, &pad, 1, &done, nullptr) && done == 1)
        ++size.QuadPart;
    }
    // Past the byte-order mark, a file of whole records ends in CR LF.
    if (size.QuadPart > 2) {
      BYTE tail[4] = {};
      position.QuadPart = size.QuadPart - 4;
      const bool ended = size.QuadPart >= 6 && SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
                         ReadFile(file, tail, 4, &done, nullptr) && done == 4 && std::memcmp(tail, "\r\0\n\0", 4) == 0;
      if (!ended) prefix = u"\r\n";
    }
  }
  CKHandle::Close(file);
  return prefix;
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
    CKFileUtilities::WriteTextFile(path, EndTornRecord(path) + line);
  });
}
