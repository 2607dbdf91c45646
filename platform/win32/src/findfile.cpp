// Finding names in folders, and a name's attributes.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include <platform/win32/callguard.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "fileinfo.h"
#include "handles.h"
#include "pathmap.h"

namespace {

using kp::FailWith;
using namespace kp::win32;

struct Found {
  std::u16string name;
  FileInfo info;
};

struct FindObject : KernelObject {
  std::mutex mutex;
  std::vector<Found> entries;
  size_t next = 0;
  const char* TypeName() const override { return "Find"; }
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// "*" any run, "?" one character, ignoring ASCII case.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*") pattern = u"*";
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || kp::AsciiToLower(pattern[p]) == kp::AsciiToLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

void Fill(const Found& f, WIN32_FIND_DATAW& out) {
  out = WIN32_FIND_DATAW{};
  out.dwFileAttributes = f.info.attributes;
  out.ftCreationTime = f.info.creation;
  out.ftLastAccessTime = f.info.lastAccess;
  out.ftLastWriteTime = f.info.lastWrite;
  SplitSize(f.info.size, out.nFileSizeHigh, out.nFileSizeLow);
  const size_t n = std::min<size_t>(f.name.size(), MAX_PATH - 1);
  std::copy_n(f.name.data(), n, out.cFileName);
}

bool SortsBefore(const Found& a, const Found& b) {
  const bool aDots = a.name == u"." || a.name == u"..";
  const bool bDots = b.name == u"." || b.name == u"..";
  if (aDots != bDots) return aDots;
  const int c = kp::CompareNoCase(a.name, b.name);
  return c != 0 ? c < 0 : a.name < b.name;
}

DWORD ListFolder(const std::string& folder, std::u16string_view pattern, std::vector<Found>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : kp::Win32ErrorFromErrno(errno);
  const bool root = folder == "/";
  while (dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    if (root && (name == "." || name == "..")) continue;  // a drive's root lists neither
    Found f;
    if (!kp::Utf8ToUtf16(name, f.name) || !Matches(pattern, f.name)) continue;
    std::string path = folder + (folder.back() == '/' ? "" : "/") + std::string(name);
    if (!InfoOfPath(path, f.info)) continue;  // removed meanwhile
    out.push_back(std::move(f));
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), SortsBefore);
  return out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

DWORD FindEntries(std::u16string_view text, std::vector<Found>& out) {
  std::string lp;
  if (DWORD err = kp::MapWindowsPath(text, lp)) return err;
  size_t cut = text.size();
  while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
  std::u16string_view last = text.substr(cut);
  if (last.find_first_of(u"*?") != std::u16string_view::npos) {
    std::u16string_view parent = text.substr(0, cut);
    if (cut == 0 && text.size() >= 2 && text[1] == u':') parent = text.substr(0, 2), last.remove_prefix(2);
    std::string folder = ".";
    if (!parent.empty())
      if (DWORD err = kp::MapWindowsPath(parent, folder)) return err;
    return ListFolder(folder, last, out);
  }
  if (lp.back() == '/') return ERROR_FILE_NOT_FOUND;  // a root, or a name ending in a separator
  Found f;
  if (!InfoOfPath(lp, f.info)) return PathError(errno, lp);
  if (!kp::Utf8ToUtf16(BaseName(lp), f.name)) return ERROR_NO_UNICODE_TRANSLATION;
  out.push_back(std::move(f));
  return ERROR_SUCCESS;
}

DWORD InfoOfName(LPCWSTR name, FileInfo& info) {
  std::string lp;
  if (DWORD err = MapName(name, lp)) return err;
  if (!InfoOfPath(lp, info)) return PathError(errno, lp);
  return ERROR_SUCCESS;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) try {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(lpFileName ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FindObject>();
  if (DWORD err = FindEntries(std::u16string_view(lpFileName, kp::Utf16Length(lpFileName)), object->entries)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  Fill(object->entries[0], *lpFindFileData);
  object->next = 1;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(object));
} KP_WIN32_CATCH_RETURN(INVALID_HANDLE_VALUE)

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) try {
  auto f = LookupHandleAs<FindObject>(hFindFile);
  if (!f) return FailWith(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(f->mutex);
  if (f->next >= f->entries.size()) return FailWith(ERROR_NO_MORE_FILES);
  Fill(f->entries[f->next++], *lpFindFileData);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL FindClose(HANDLE hFindFile) try {
  if (!LookupHandleAs<FindObject>(hFindFile)) return FailWith(ERROR_INVALID_HANDLE);
  return RemoveHandle(hFindFile) ? TRUE : FALSE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetFileAttributesW(LPCWSTR lpFileName) try {
  FileInfo info;
  if (DWORD err = InfoOfName(lpFileName, info)) {
    SetLastError(err);
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.attributes;
} KP_WIN32_CATCH_RETURN(INVALID_FILE_ATTRIBUTES)

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) try {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return FailWith(ERROR_INVALID_PARAMETER);
  FileInfo info;
  if (DWORD err = InfoOfName(lpFileName, info)) return FailWith(err);
  auto& out = *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  out.dwFileAttributes = info.attributes;
  out.ftCreationTime = info.creation;
  out.ftLastAccessTime = info.lastAccess;
  out.ftLastWriteTime = info.lastWrite;
  SplitSize(info.size, out.nFileSizeHigh, out.nFileSizeLow);
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) try {
  std::string lp;
  if (DWORD err = MapName(lpFileName, lp)) return FailWith(err);
  struct stat st;
  if (stat(lp.c_str(), &st) != 0) return FailWith(PathError(errno, lp));
  mode_t mode = st.st_mode & 07777;
  mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (mode != (st.st_mode & 07777) && chmod(lp.c_str(), mode) != 0) return FailWith(kp::Win32ErrorFromErrno(errno));
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
