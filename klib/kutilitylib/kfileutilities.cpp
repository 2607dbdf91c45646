// CKFileUtilities: path texts only, no file-system access.
#include <kutilitylib/kfileutilities.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/textutil.h>

#include <array>
#include <string_view>

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kLongPrefix[] = u"\\\\?\\";
constexpr char16_t kLongUncPrefix[] = u"\\\\?\\UNC\\";

// The characters a file name may not hold, in the order they are replaced.
constexpr std::u16string_view kInvalidChars = u"\\/:*?\"<>|\n\r%";

bool IsSeparator(char16_t c) { return c == u'/' || c == kBackslash; }

int LastSeparator(const CStringW& path) {
  const size_t at = path.View().find_last_of(u"/\\");
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

bool IsInvalidChar(char16_t c) { return c < 0x20 || kInvalidChars.find(c) != std::u16string_view::npos; }

bool StartsWith(const CStringW& text, std::u16string_view prefix) { return text.View().starts_with(prefix); }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (with the superscript digits Windows also reserves),
// before any extension and trailing blanks.
bool IsReservedDeviceName(const CStringW& name) {
  std::u16string_view stem = name.View().substr(0, name.View().find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (kp::EqualsNoCase(stem, device)) return true;
  }
  if (stem.size() != 4) return false;
  const std::u16string_view prefix = stem.substr(0, 3);
  if (!kp::EqualsNoCase(prefix, u"COM") && !kp::EqualsNoCase(prefix, u"LPT")) return false;
  const char16_t digit = stem[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

}  // namespace

SKFileInfo::SKFileInfo() : m_dtCreation(0), m_dtLastAccess(0), m_dtLastWrite(0), m_nFileSize(0) {}

CStringW CKFileUtilities::GetFilenameFromPath(const CStringW& path) {
  const int at = LastSeparator(path);
  return at < 0 ? path : path.Mid(at + 1);
}

CStringW CKFileUtilities::GetPathFromFilename(const CStringW& path) {
  const int at = LastSeparator(path);
  return at < 0 ? CStringW() : path.Left(at + 1);
}

CStringW CKFileUtilities::GetFilenameWithoutExtension(const CStringW& path) {
  const CStringW name = GetFilenameFromPath(path);
  const int dot = name.ReverseFind(u'.');
  return dot < 0 ? name : name.Left(dot);
}

CStringW CKFileUtilities::GetFileExtension(const CStringW& path) {
  const int dot = path.ReverseFind(u'.');
  if (dot > 0 && dot > LastSeparator(path) + 1) return path.Mid(dot);
  return CStringW();
}

void CKFileUtilities::EnsurePathSeparatorAtEnd(CStringW& path, const CStringW& separator) {
  if (!path.IsEmpty() && !IsSeparator(path[path.GetLength() - 1])) path += separator;
}

CStringW CKFileUtilities::ConcatPathname(const CStringW& first, const CStringW& second) {
  KCATCH_BEGIN(u"CKFileUtilities::ConcatPathname")
    if (second.IsEmpty()) return first;
    if (first.IsEmpty()) {
      CKException error(KERR_INVALID_PARAMETER, KPOS);
      error.AddInfo(u"CKFileUtilities::ConcatPathname() str1", first);
      error.AddInfo(u"CKFileUtilities::ConcatPathname() str2", second);
      throw error;
    }
    CStringW result = first;
    EnsurePathSeparatorAtEnd(result, u"\\");
    result += IsSeparator(second[0]) ? second.Mid(1) : second;
    return result;
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::SetPathSeparator(const CStringW& path) {
  CStringW result = path;
  result.Replace(u'/', kBackslash);
  return result;
}

bool CKFileUtilities::IsRelativePath(const CStringW& path) {
  if (path.IsEmpty()) return true;
  if (path.GetLength() >= 2 && path[1] == u':') return false;
  return !StartsWith(path, u"\\\\");
}

bool CKFileUtilities::IsURL(const CStringW& text) { return text.Find(u"://") >= 0; }

CStringW CKFileUtilities::GetUnicodePath(const CStringW& path) {
  const CStringW p = SetPathSeparator(path);
  if (IsRelativePath(p) || StartsWith(p, kLongPrefix)) return p;
  if (StartsWith(p, u"\\\\")) return kLongUncPrefix + p.Mid(2);
  return kLongPrefix + p;
}

CStringW CKFileUtilities::RemoveUnicodePath(CStringW& path) {
  if (StartsWith(path, kLongUncPrefix)) {
    path.Replace(kLongUncPrefix, u"\\\\");
  } else if (StartsWith(path, kLongPrefix)) {
    path.Replace(kLongPrefix, u"");
  }
  return path;
}

CStringW CKFileUtilities::ReplaceInvalidChars(CStringW& name, const CStringW& replacement) {
  KCATCH_BEGIN(u"CKFileUtilities::ReplaceInvalidChars")
    for (const char16_t c : replacement.View()) {
      if (IsInvalidChar(c)) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    }
    // A name is cleaned even when it looks like a URL: it becomes one file of a folder, and
    // "x://../../y" must not climb out of it.
    CStringW cleaned;
    for (const char16_t c : name.View()) {
      if (IsInvalidChar(c)) {
        cleaned += replacement;
      } else {
        cleaned += c;
      }
    }
    // Windows drops trailing dots and blanks when it creates the file; drop them here so the
    // name is the one the file gets, and "." or ".." never name a folder.
    cleaned.TrimRight(u". ");
    if (cleaned.IsEmpty()) {
      cleaned = u"_";
    } else if (IsReservedDeviceName(cleaned)) {
      cleaned.Insert(0, u'_');
    }
    name = cleaned;
    return name;
  KCATCH_END_RETHROW
}

bool CKFileUtilities::IsValidFilename(const CStringW& name) {
  CStringW copy = name;
  return ReplaceInvalidChars(copy, u"_") == name;
}

bool CKFileUtilities::IsPathDirectlyInFolder(const CStringW& path, const CStringW& folder) {
  CStringW p = SetPathSeparator(path);
  CStringW f = SetPathSeparator(folder);
  RemoveUnicodePath(p);
  RemoveUnicodePath(f);
  if (f.IsEmpty()) return false;
  EnsurePathSeparatorAtEnd(f, u"\\");
  if (p.GetLength() <= f.GetLength() || !kp::EqualsNoCase(p.View().substr(0, f.View().size()), f.View())) return false;
  return IsValidFilename(p.Mid(f.GetLength()));
}
