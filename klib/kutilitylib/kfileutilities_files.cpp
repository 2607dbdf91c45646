// CKFileUtilities: files and folders through the Win32 calls, always with long-path forms.
#include <kutilitylib/kfileutilities.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/environment.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/io.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/winerror.h>

#include <cerrno>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxFilename = 255;

// Closes a file handle on every path.
class CFileHandle {
 public:
  explicit CFileHandle(HANDLE handle) : m_handle(handle) {}
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  ~CFileHandle() {
    if (IsValid()) CloseHandle(m_handle);
  }
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

HANDLE OpenForAttributes(const CStringW& path, DWORD share) {
  return CreateFileW(CKFileUtilities::GetUnicodePath(path), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// True when both texts name one existing file (same device and file index).
bool IsSameFile(const CStringW& first, const CStringW& second) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  CFileHandle a(OpenForAttributes(first, kShareAll));
  CFileHandle b(OpenForAttributes(second, kShareAll));
  if (!a.IsValid() || !b.IsValid()) return false;
  BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
  if (!GetFileInformationByHandle(a.Get(), &infoA) || !GetFileInformationByHandle(b.Get(), &infoB)) return false;
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool FindPath(const CStringW& path, WIN32_FIND_DATAW* data) {
  WIN32_FIND_DATAW local;
  HANDLE find = FindFirstFileW(path, data ? data : &local);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The first `count` characters (none for a negative count), one fewer when the cut would
// fall inside a surrogate pair.
CStringW CutAt(const CStringW& text, int count) {
  if (count <= 0) return CStringW();
  if (count >= text.GetLength()) return text;
  if (IsHighSurrogate(text[count - 1])) --count;
  return text.Left(count);
}

// What CKSystem::ExpandEnvironment does: at most 32,767 characters.
CStringW ExpandEnvironment(const CStringW& text) {
  std::vector<char16_t> buffer(32768);
  ExpandEnvironmentStringsW(text, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.back() = u'\0';
  return CStringW(buffer.data());
}

// A UTC file time as a DATE that keeps its milliseconds, as CKTime::SystemTimeToVariantTime
// gives it.
DATE FileTimeToDate(const FILETIME& time) {
  KFUNCTION(u"CKFileUtilities::GetFileInfo");
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) KTHROW_LASTERROR();
  DATE date = 0;
  if (!SystemTimeToVariantTime(&st, &date)) KTHROW_ERROR(KERR_TIME_CONVERSION);
  return date + (st.wMilliseconds + 0.5) / 86400000.0;
}

using Infos = std::initializer_list<std::pair<const char16_t*, CStringW>>;

// The system error of the last error, then the library's error with its infos.
[[noreturn]] void ThrowLastErrorThen(const SKError& second, Infos infos, const char16_t* file, int line,
                                     const char16_t* function) {
  CKException error;
  error.AddSystemError(GetLastError(), file, line, function);
  error.AddError(second, file, line, function);
  for (const auto& [name, value] : infos) error.AddInfo(name, value);
  throw error;
}

}  // namespace

bool CKFileUtilities::FileExists(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::FileExists")
    return FindPath(GetUnicodePath(path), nullptr) || FindPath(GetShortFilePath(path), nullptr);
  KCATCH_END_RETHROW
}

bool CKFileUtilities::IsDirectory(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::IsDirectory")
    if (path.GetLength() == 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) return true;
    CStringW p = path;
    if (!p.IsEmpty() && (p[p.GetLength() - 1] == u'\\' || p[p.GetLength() - 1] == u'/')) p.Truncate(p.GetLength() - 1);
    WIN32_FIND_DATAW data;
    if (!FindPath(GetUnicodePath(p), &data)) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::GetShortFilePath(const CStringW& path, bool& converted) {
  KCATCH_BEGIN(u"CKFileUtilities::GetShortFilePath")
    const CStringW p = SetPathSeparator(path);
    char16_t buffer[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(GetUnicodePath(p), buffer, MAX_PATH);
    converted = n > 0 && n < MAX_PATH;
    CStringW result = converted ? CStringW(buffer) : path;
    return RemoveUnicodePath(result);
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::GetShortFilePath(const CStringW& path) {
  bool converted = false;
  return GetShortFilePath(path, converted);
}

CStringW CKFileUtilities::GetLongFilePath(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::GetLongFilePath")
    const bool network = path.GetLength() > 1 && path[0] == u'\\' && path[1] == u'\\';
    const CStringW p = network ? path : GetUnicodePath(path);
    auto fail = [&]() {
      CKException error;
      error.AddSystemError(GetLastError(), KPOS);
      error.AddInfo(u"File", path);
      error.AddInfo(u"FileSentToWin32", p);
      throw error;
    };
    const DWORD needed = GetLongPathNameW(p, nullptr, 0);
    if (needed == 0) fail();
    std::vector<char16_t> buffer(static_cast<size_t>(needed) + 1);
    const DWORD n = GetLongPathNameW(p, buffer.data(), needed + 1);
    if (n == 0 || n > needed) fail();
    CStringW result(buffer.data(), static_cast<int>(n));
    return RemoveUnicodePath(result);
  KCATCH_END_RETHROW
}

void CKFileUtilities::BuildDirectory(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::BuildDirectory")
    if (FileExists(path)) {
      if (IsDirectory(path)) return;
      CKException error(KERR_CREATE_DIRECTORY, KPOS);
      error.AddInfo(u"Directory", path);
      throw error;
    }
    if (path.IsEmpty()) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    // "/" separates folders as "\" does everywhere else in the file calls.
    CStringW plain = SetPathSeparator(path);
    RemoveUnicodePath(plain);
    std::vector<CStringW> parts;
    int start = 0;
    for (CStringW part = plain.Tokenize(u"\\", start); start >= 0; part = plain.Tokenize(u"\\", start)) {
      parts.push_back(part);
    }
    CStringW chain;
    size_t next = 0;
    if (!parts.empty() && parts[0].Find(u':') >= 0) {
      chain = parts[next++];
    } else if (plain.View().starts_with(u"\\\\") && !parts.empty()) {
      chain = u"\\\\" + parts[next++];
    }
    // A relative path grows from the current folder, not from the root of the drive: its
    // first folder takes no backslash in front.
    const bool relative = chain.IsEmpty() && !plain.View().starts_with(u"\\");
    for (; next < parts.size(); ++next) {
      if (!(relative && chain.IsEmpty())) chain += u'\\';
      chain += parts[next];
      if (!CreateDirectoryW(chain, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ThrowLastErrorThen(KERR_CREATE_DIRECTORY, {{u"Directory", plain}}, KPOS);
      }
    }
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::MakeFilenameUnique(CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::MakeFilenameUnique")
    const CStringW folder = GetPathFromFilename(path);
    const CStringW extension = GetFileExtension(path);
    const CStringW filename = GetFilenameFromPath(path);
    // The name without the extension that GetFileExtension found, so that a dotfile such as
    // ".nomedia" keeps its whole name as the base.
    const CStringW base = filename.Left(filename.GetLength() - extension.GetLength());
    if (base.GetLength() + extension.GetLength() > kMaxFilename) {
      const CStringW name = CutAt(base, kMaxFilename - 1 - extension.GetLength()) + u"~" + extension;
      path = ConcatPathname(folder, name);
    }
    for (int n = 1; FileExists(path); ++n) {
      CStringW counter;
      counter.Format(u"[%d]", n);
      CStringW name = base + counter + extension;
      if (name.GetLength() > kMaxFilename) {
        name = CutAt(base, kMaxFilename - 1 - extension.GetLength() - counter.GetLength()) + u"~" + counter + extension;
      }
      path = ConcatPathname(folder, name);
    }
    return path;
  KCATCH_END_RETHROW
}

void CKFileUtilities::MoveFileW(const CStringW& source, const CStringW& destination) {
  KCATCH_BEGIN(u"CKFileUtilities::MoveFileW")
    // Deleting the destination first would delete the source itself.
    if (IsSameFile(source, destination)) return;
    if (FileExists(destination)) DeleteFileW(destination, true);
    if (!::MoveFileW(GetUnicodePath(source), GetUnicodePath(destination))) {
      ThrowLastErrorThen(KERR_MOVE_FILE, {{u"SrcFile", source}, {u"DstFile", destination}}, KPOS);
    }
  KCATCH_END_RETHROW
}

void CKFileUtilities::DeleteFileW(const CStringW& path, bool clearReadonly) {
  KCATCH_BEGIN(u"CKFileUtilities::DeleteFileW")
    if (clearReadonly) SetFileReadonly(path);
    if (!::DeleteFileW(GetUnicodePath(path))) ThrowLastErrorThen(KERR_DELETE_FILE, {{u"File", path}}, KPOS);
  KCATCH_END_RETHROW
}

void CKFileUtilities::SetFileReadonly(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::SetFileReadonly")
    if (_wchmod(GetUnicodePath(path), _S_IREAD | _S_IWRITE) != 0) KTHROW_CRT(errno);
  KCATCH_END_RETHROW
}

ULONGLONG CKFileUtilities::GetFileSize(const CStringW& path) {
  KCATCH_BEGIN(u"CKFileUtilities::GetFileSize")
    CFileHandle file(OpenForAttributes(path, FILE_SHARE_READ | FILE_SHARE_WRITE));
    LARGE_INTEGER size{};
    if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::GetTempDirectory() {
  KCATCH_BEGIN(u"CKFileUtilities::GetTempDirectory")
    // GetTempPathW answers a folder private to the user unless TMP, TEMP or TMPDIR names one.
    const DWORD needed = GetTempPathW(0, nullptr);
    if (needed == 0) KTHROW_LASTERROR();
    std::vector<char16_t> buffer(static_cast<size_t>(needed) + 1);
    const DWORD n = GetTempPathW(needed + 1, buffer.data());
    if (n == 0) KTHROW_LASTERROR();
    if (n > needed) KTHROW_SYSTEM(ERROR_INSUFFICIENT_BUFFER);
    CStringW folder = ExpandEnvironment(CStringW(buffer.data(), static_cast<int>(n)));
    EnsurePathSeparatorAtEnd(folder, u"\\");
    return GetLongFilePath(folder);
  KCATCH_END_RETHROW
}

void CKFileUtilities::GetFileInfo(const CStringW& path, SKFileInfo& info) {
  KCATCH_BEGIN(u"CKFileUtilities::GetFileInfo")
    info.m_strPath = path;
    CFileHandle file(OpenForAttributes(path, FILE_SHARE_READ));
    if (!file.IsValid()) ThrowLastErrorThen(KERR_OPEN_FILE, {{u"File", path}}, KPOS);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size)) KTHROW_LASTERROR();
    info.m_nFileSize = static_cast<ULONGLONG>(size.QuadPart);
    FILETIME creation{}, lastAccess{}, lastWrite{};
    if (!GetFileTime(file.Get(), &creation, &lastAccess, &lastWrite)) {
      ThrowLastErrorThen(KERR_GET_FILE_TIME, {{u"File", path}}, KPOS);
    }
    info.m_dtCreation = FileTimeToDate(creation);
    info.m_dtLastAccess = FileTimeToDate(lastAccess);
    info.m_dtLastWrite = FileTimeToDate(lastWrite);
  KCATCH_END_RETHROW
}

void CKFileUtilities::WriteTextFile(const CStringW& path, const CStringW& text) {
  KCATCH_BEGIN(u"CKFileUtilities::WriteTextFile")
    try {
      BuildDirectory(GetPathFromFilename(path));
      CFileHandle file(CreateFileW(GetUnicodePath(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.IsValid()) KTHROW_LASTERROR();
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(file.Get(), &size)) KTHROW_LASTERROR();
      const LARGE_INTEGER zero{};
      if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END)) KTHROW_LASTERROR();
      std::vector<BYTE> bytes;
      StringToFileContent(text, TEXT_ENCODING_UTF16LE, size.QuadPart == 0, bytes);
      if (bytes.size() > 0xFFFFFFFFu) KTHROW_SYSTEM(ERROR_INVALID_PARAMETER);
      const DWORD count = static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file.Get(), bytes.data(), count, &written, nullptr) || written != count) {
        // A short write with no error set would otherwise read as success.
        const DWORD err = GetLastError();
        KTHROW_SYSTEM(err != ERROR_SUCCESS ? err : ERROR_WRITE_FAULT);
      }
    } catch (CKException& error) {
      error.AddInfo(u"Filename", path);
      error.AddInfo(u"Content", text);
      throw;
    }
  KCATCH_END_RETHROW
}
