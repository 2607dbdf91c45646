#include "environment/envlock.h"
#include "pathmap.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace kp::win32 {
namespace {

constexpr size_t kMaxPathText = 32767;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

std::vector<std::u16string_view> SplitComponents(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsSeparator(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool IsDots(std::u16string_view c) { return c == u"." || c == u".."; }

// Plain paths: "." and ".." resolved, a single trailing dot of a component dropped, and
// trailing dots and spaces of the last one dropped unless the text ends in a separator.
void ResolvePlain(const std::vector<std::u16string_view>& raw, WindowsPath& p) {
  for (auto c : raw) {
    if (c == u".") continue;
    if (c == u"..") {
      if (!p.parts.empty() && p.parts.back() != u"..")
        p.parts.pop_back();
      else if (p.kind == PathKind::Relative)
        p.parts.emplace_back(u"..");
      continue;
    }
    std::u16string part(c);
    if (part.size() >= 2 && part.back() == u'.' && part[part.size() - 2] != u'.') part.pop_back();
    p.parts.push_back(std::move(part));
  }
  if (!p.trailingSeparator && !p.parts.empty() && p.parts.back() != u"..") {
    auto& last = p.parts.back();
    while (!last.empty() && (last.back() == u'.' || last.back() == u' ')) last.pop_back();
    if (last.empty()) p.parts.pop_back();
  }
}

std::string Utf8OrEmpty(std::u16string_view s) {
  std::string out;
  Utf16ToUtf8(s, out);  // already checked for lone surrogates
  return out;
}

std::string UncRoot() {
  std::string root = kp::win32::EnvText("KPLATFORM_UNC_ROOT");
  if (root.empty()) return {};
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

struct DriveEntry {
  char16_t letter;
  std::string root;  // without a trailing "/"; empty for "/"
};

// KPLATFORM_DRIVES: "D=/mnt/data;T=/tmp/t"; malformed entries are ignored.
std::vector<DriveEntry> DriveTable() {
  std::vector<DriveEntry> out;
  const std::string env = kp::win32::EnvText("KPLATFORM_DRIVES");
  std::string_view rest(env);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (item.size() < 3 || item[1] != '=' || item[2] != '/' || !IsLetter(char16_t(item[0]))) continue;
    std::string root(item.substr(2));
    while (!root.empty() && root.back() == '/') root.pop_back();
    out.push_back({AsciiToUpper(char16_t(item[0])), root});
  }
  return out;
}

// Length of `prefix` when it is `path` or a folder above it, else npos.
size_t FolderMatch(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return 0;
  if (path.substr(0, prefix.size()) != prefix) return std::string_view::npos;
  if (path.size() != prefix.size() && path[prefix.size()] != '/') return std::string_view::npos;
  return prefix.size();
}

}  // namespace

std::string DriveRoot(char16_t letter) {
  const char16_t up = AsciiToUpper(letter);
  for (const auto& d : DriveTable())
    if (d.letter == up) return d.root;
  return {};
}

DWORD MapName(LPCWSTR name, std::string& linuxPath) {
  if (!name) return ERROR_PATH_NOT_FOUND;
  return MapWindowsPath(std::u16string_view(name, Utf16Length(name)), linuxPath);
}

DWORD ParseWindowsPath(std::u16string_view text, WindowsPath& p) {
  p = WindowsPath();
  if (text.size() > kMaxPathText) return ERROR_FILENAME_EXCED_RANGE;
  if (text.empty()) return ERROR_PATH_NOT_FOUND;
  if (text.find(u'\0') != std::u16string_view::npos || HasLoneSurrogate(text)) return ERROR_INVALID_NAME;

  std::u16string_view rest = text;
  if (rest.substr(0, 4) == u"\\\\?\\") {
    p.prefixed = true;
    rest.remove_prefix(4);
    if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), u"UNC") && (rest.size() == 3 || IsSeparator(rest[3]))) {
      p.kind = PathKind::Unc;
      rest.remove_prefix(3);
    } else if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || IsSeparator(rest[2]))) {
      p.kind = PathKind::Drive;
    } else {
      return ERROR_INVALID_NAME;
    }
  } else if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
    if (rest.size() >= 3 && (rest[2] == u'.' || rest[2] == u'?') && (rest.size() == 3 || IsSeparator(rest[3])))
      return ERROR_INVALID_NAME;  // device namespace
    p.kind = PathKind::Unc;
  } else if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':') {
    p.kind = PathKind::Drive;
  } else if (IsSeparator(rest[0])) {
    p.kind = PathKind::Rooted;
  }
  if (p.kind == PathKind::Drive) {
    p.drive = rest[0];
    rest.remove_prefix(2);
  }
  p.trailingSeparator = !rest.empty() && IsSeparator(rest.back());

  auto raw = SplitComponents(rest);
  if (p.kind == PathKind::Unc) {
    if (raw.empty() || IsDots(raw[0])) return raw.empty() ? ERROR_BAD_NETPATH : ERROR_INVALID_NAME;
    p.server = raw[0];
    if (raw.size() >= 2) {
      if (IsDots(raw[1])) return ERROR_INVALID_NAME;
      p.share = raw[1];
    }
    raw.erase(raw.begin(), raw.begin() + (raw.size() >= 2 ? 2 : 1));
  }
  if (p.prefixed) {
    for (auto c : raw) {
      if (IsDots(c)) return ERROR_INVALID_NAME;
      p.parts.emplace_back(c);
    }
  } else {
    ResolvePlain(raw, p);
  }
  if (p.parts.empty() && p.kind != PathKind::Relative) p.trailingSeparator = false;
  return ERROR_SUCCESS;
}

std::u16string FormatWindowsPath(const WindowsPath& p) {
  std::u16string out;
  switch (p.kind) {
    case PathKind::Drive:
      out = {p.drive, u':', u'\\'};
      break;
    case PathKind::Unc:
      out = u"\\\\" + p.server;
      if (!p.share.empty()) out += u"\\" + p.share;
      out += u'\\';
      break;
    case PathKind::Rooted:
      out = u"\\";
      break;
    case PathKind::Relative:
      break;
  }
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += u'\\';
    out += p.parts[i];
  }
  if (p.trailingSeparator && !p.parts.empty()) out += u'\\';
  if (p.kind == PathKind::Unc && p.parts.empty() && !p.share.empty()) out.pop_back();
  return out;
}

DWORD FullWindowsPath(std::u16string_view text, std::u16string& out) {
  if (text.substr(0, 4) == u"\\\\?\\") {  // the platform gives these back untouched
    out.assign(text);
    return ERROR_SUCCESS;
  }
  WindowsPath p;
  if (DWORD err = ParseWindowsPath(text, p)) return err;
  if (p.kind == PathKind::Drive || p.kind == PathKind::Unc) {
    out = FormatWindowsPath(p);
    return ERROR_SUCCESS;
  }
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return Win32ErrorFromErrno(errno);
  std::u16string cwd;
  if (DWORD err = LinuxToWindowsPath(buf, cwd)) return err;
  WindowsPath base;
  if (DWORD err = ParseWindowsPath(cwd, base)) return err;
  std::u16string joined;
  if (p.kind == PathKind::Rooted) {
    base.parts.clear();
    base.trailingSeparator = false;
    joined = FormatWindowsPath(base);
    joined += text;
  } else {
    joined = cwd + u"\\";
    joined += text;
  }
  if (DWORD err = ParseWindowsPath(joined, p)) return err;
  out = FormatWindowsPath(p);
  return ERROR_SUCCESS;
}

}  // namespace kp::win32

namespace kp {

DWORD MapWindowsPath(std::u16string_view path, std::string& linuxPath) {
  using namespace kp::win32;
  WindowsPath p;
  if (DWORD err = ParseWindowsPath(path, p)) return err;
  std::string out;
  switch (p.kind) {
    case PathKind::Drive:
      out = DriveRoot(p.drive);
      break;
    case PathKind::Unc: {
      out = UncRoot();
      if (out.empty()) return ERROR_BAD_NETPATH;
      if (out == "/") out.clear();
      out += "/" + Utf8OrEmpty(p.server);
      if (!p.share.empty()) out += "/" + Utf8OrEmpty(p.share);
      break;
    }
    case PathKind::Rooted:
    case PathKind::Relative:
      break;
  }
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i || p.kind != PathKind::Relative) out += '/';
    out += Utf8OrEmpty(p.parts[i]);
  }
  if (p.kind == PathKind::Relative && out.empty()) out = ".";
  else if (out.empty()) out = "/";
  else if (p.trailingSeparator && !p.parts.empty()) out += '/';
  linuxPath = std::move(out);
  return ERROR_SUCCESS;
}

DWORD LinuxToWindowsPath(std::string_view linuxPath, std::u16string& windowsPath) {
  using namespace kp::win32;
  if (linuxPath.empty() || linuxPath[0] != '/') return ERROR_BAD_PATHNAME;
  std::string path;
  for (char c : linuxPath)
    if (c != '/' || path.empty() || path.back() != '/') path += c;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  const auto drives = DriveTable();
  const DriveEntry* best = nullptr;
  size_t bestLen = 0;
  bool cListed = false;
  for (const auto& d : drives) {
    cListed = cListed || d.letter == u'C';
    const size_t n = FolderMatch(path, d.root);
    if (n != std::string::npos && n > bestLen) best = &d, bestLen = n;
  }
  std::u16string out;
  const std::string unc = UncRoot();
  const size_t uncLen = unc.empty() || unc == "/" ? std::string::npos : FolderMatch(path, unc);
  if (uncLen != std::string::npos && (!best || uncLen > bestLen)) {
    // Only a path that names at least a server and a share shows as a network path.
    const std::string_view rest = std::string_view(path).substr(uncLen);
    const size_t serverEnd = rest.size() > 1 ? rest.find('/', 1) : std::string_view::npos;
    if (serverEnd != std::string_view::npos && serverEnd + 1 < rest.size()) {
      std::u16string text;
      if (!Utf8ToUtf16(rest, text)) return ERROR_NO_UNICODE_TRANSLATION;
      windowsPath = u"\\";
      for (char16_t c : text) windowsPath.push_back(c == u'/' ? u'\\' : c);
      return ERROR_SUCCESS;
    }
  }
  std::string_view rest = path;
  if (best) {
    out = {best->letter, u':'};
    rest.remove_prefix(bestLen);
  } else if (!cListed) {
    out = u"C:";
  }
  std::u16string text;
  if (!Utf8ToUtf16(rest.empty() ? "/" : rest, text)) return ERROR_NO_UNICODE_TRANSLATION;
  for (char16_t c : text) out.push_back(c == u'/' ? u'\\' : c);
  windowsPath = std::move(out);
  return ERROR_SUCCESS;
}

}  // namespace kp
