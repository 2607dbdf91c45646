// Calls that answer with path texts: full, long and short forms, the current folder and the
// temporary folder.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/win32/callguard.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/kpstate.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "environment/envlock.h"
#include "fileinfo.h"
#include "pathmap.h"

namespace {

using namespace kp::win32;

// The platform's buffer rule: too small a buffer gets the size needed with the NUL.
DWORD CopyOut(const std::u16string& text, DWORD size, LPWSTR buffer) {
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

DWORD Fail(DWORD err) {
  SetLastError(err);
  return 0;
}

std::u16string_view Text(LPCWSTR s) { return std::u16string_view(s, kp::Utf16Length(s)); }

void EnsureTrailingSeparator(std::u16string& s) {
  if (!s.empty() && s.back() != u'\\' && s.back() != u'/') s += u'\\';
}

DWORD CurrentFolder(std::u16string& out) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return kp::Win32ErrorFromErrno(errno);
  return kp::LinuxToWindowsPath(buf, out);
}

// The path unchanged when it names something: there are no 8.3 names here.
DWORD ExistingPathText(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  std::string lp;
  if (DWORD err = MapName(path, lp)) return Fail(err);
  FileInfo info;
  if (!InfoOfPath(lp, info)) return Fail(PathError(errno, lp));
  return CopyOut(std::u16string(Text(path)), size, buffer);
}

// A folder only the user can use: created 0700, never a link or someone else's, a wider
// mode narrowed.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

DWORD TempFolder(std::u16string& out) {
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const std::string value = kp::win32::EnvText(name);
    if (value.empty()) continue;
    if (value[0] == '/') {
      if (DWORD err = kp::LinuxToWindowsPath(value, out)) return err;
    } else if (!kp::Utf8ToUtf16(value, out)) {
      return ERROR_NO_UNICODE_TRANSLATION;
    }
    return ERROR_SUCCESS;
  }
  std::vector<std::string> candidates;
  if (const std::string run = kp::win32::EnvText("XDG_RUNTIME_DIR"); !run.empty() && run[0] == '/')
    candidates.push_back(run + "/kplatform-tmp");
  candidates.push_back(kp::StateRoot() + "/tmp");
  for (const auto& c : candidates)
    if (PrivateFolder(c)) return kp::LinuxToWindowsPath(c, out);
  return ERROR_PATH_NOT_FOUND;
}

std::u16string Hex(UINT value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value);
  return out;
}

}  // namespace

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) try {
  return ExistingPathText(lpszShortPath, lpszLongPath, cchBuffer);
} KP_WIN32_CATCH_RETURN(0)

DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) try {
  return ExistingPathText(lpszLongPath, lpszShortPath, cchBuffer);
} KP_WIN32_CATCH_RETURN(0)

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) try {
  if (lpFilePart) *lpFilePart = nullptr;
  if (!lpFileName || !*lpFileName) return Fail(ERROR_INVALID_NAME);
  std::u16string full;
  if (DWORD err = FullWindowsPath(Text(lpFileName), full)) return Fail(err);
  const DWORD n = CopyOut(full, nBufferLength, lpBuffer);
  if (n == full.size() && lpFilePart && !full.empty() && full.back() != u'\\') {
    const size_t slash = full.find_last_of(u'\\');
    *lpFilePart = lpBuffer + (slash == std::u16string::npos ? 0 : slash + 1);
  }
  return n;
} KP_WIN32_CATCH_RETURN(0)

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) try {
  std::u16string cwd;
  if (DWORD err = CurrentFolder(cwd)) return Fail(err);
  return CopyOut(cwd, nBufferLength, lpBuffer);
} KP_WIN32_CATCH_RETURN(0)

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) try {
  std::string lp;
  if (DWORD err = MapName(lpPathName, lp)) return kp::FailWith(err);
  if (chdir(lp.c_str()) == 0) return TRUE;
  const int err = errno;
  FileInfo info;
  if (err == ENOTDIR && InfoOfPath(lp, info)) return kp::FailWith(ERROR_DIRECTORY);
  return kp::FailWith(PathError(err, lp));
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) try {
  std::u16string folder;
  if (DWORD err = TempFolder(folder)) return Fail(err);
  EnsureTrailingSeparator(folder);
  return CopyOut(folder, nBufferLength, lpBuffer);
} KP_WIN32_CATCH_RETURN(0)

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) try {
  if (!lpPathName || !lpTempFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string base(Text(lpPathName));
  EnsureTrailingSeparator(base);
  base += Text(lpPrefixString).substr(0, 3);
  auto nameOf = [&](UINT unique) { return base + Hex(unique & 0xFFFF) + u".TMP"; };
  auto finish = [&](const std::u16string& name, UINT unique) -> UINT {
    if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
    CopyOut(name, MAX_PATH, lpTempFileName);
    return unique;
  };
  if (uUnique) return finish(nameOf(uUnique), uUnique & 0xFFFF);

  std::string folder;
  if (DWORD err = MapName(lpPathName, folder)) return Fail(err);
  FileInfo info;
  if (!InfoOfPath(folder, info) || !info.isDirectory) return Fail(ERROR_DIRECTORY);
  if (nameOf(0xFFFF).size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
  UINT unique = std::random_device()() % 0xFFFF + 1;
  for (UINT tries = 0; tries < 0xFFFF; ++tries, unique = unique % 0xFFFF + 1) {
    const std::u16string name = nameOf(unique);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return finish(name, unique);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return Fail(ERROR_FILE_EXISTS);
} KP_WIN32_CATCH_RETURN(0)
