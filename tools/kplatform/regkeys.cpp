#include "regkeys.h"

#include <cstdio>

#include <platform/win32/message.h>
#include <platform/win32/regtext.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace kptool {
namespace {

struct RootName {
  const char16_t* shortName;
  const char16_t* longName;
  HKEY key;
};

const RootName* Roots() {
  static const RootName roots[] = {
      {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKU", u"HKEY_USERS", HKEY_USERS},
      {u"HKCC", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {nullptr, nullptr, nullptr},
  };
  return roots;
}

}  // namespace

std::string Utf8(std::u16string_view text) { return kp::Utf16ToUtf8Lossy(text); }

std::string MessageText(DWORD code) {
  char16_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text / sizeof text[0]);
  while (n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'\n' || text[n - 1] == u' ')) --n;
  if (n > 0) return Utf8(std::u16string_view(text, n));
  char number[24];
  std::snprintf(number, sizeof number, code > 0xFFFF ? "error 0x%08X" : "error %u", code);
  return number;
}

std::string ErrorText(LONG error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PARAMETER: return "invalid name or parameter";
    case ERROR_BAD_PATHNAME: return "invalid key path";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    default: return MessageText(static_cast<DWORD>(error));
  }
}

bool ParseKeyPath(const std::string& text, KeyPath& out) {
  std::u16string wide;
  if (!kp::Utf8ToUtf16(text, wide)) return false;
  const size_t sep = wide.find(u'\\');
  const std::u16string_view root = std::u16string_view(wide).substr(0, sep);
  for (const RootName* r = Roots(); r->key; ++r) {
    if (kp::EqualsNoCase(root, r->shortName) || kp::EqualsNoCase(root, r->longName)) {
      out.root = r->key;
      out.rootName = r->longName;
      out.sub = sep == std::u16string::npos ? u"" : wide.substr(sep + 1);
      while (!out.sub.empty() && out.sub.back() == u'\\') out.sub.pop_back();
      return true;
    }
  }
  return false;
}

LONG ReadValues(HKEY key, std::vector<ValueEntry>& values) {
  DWORD count = 0, maxName = 0, maxData = 0;
  if (LONG e = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                                &maxData, nullptr, nullptr))
    return e;
  std::u16string name(maxName + 1, u'\0');
  for (DWORD i = 0; i < count; ++i) {
    ValueEntry v;
    v.data.resize(maxData);
    DWORD cch = maxName + 1, size = maxData;
    if (LONG e = RegEnumValueW(key, i, name.data(), &cch, nullptr, &v.type, v.data.data(), &size)) return e;
    v.name.assign(name.data(), cch);
    v.data.resize(size);
    values.push_back(std::move(v));
  }
  return ERROR_SUCCESS;
}

LONG ReadSubkeys(HKEY key, std::vector<std::u16string>& names) {
  char16_t name[KP_REG_MAX_KEY_NAME + 1];
  for (DWORD i = 0;; ++i) {
    DWORD cch = KP_REG_MAX_KEY_NAME + 1;
    const LONG e = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (e) return e;
    names.emplace_back(name, cch);
  }
}

namespace {

void WriteTree(const kp::RegKeySnapshot& key, const std::u16string& path, std::string& out) {
  out += kp::FormatRegKeyLine(path) + "\n";
  for (const auto& v : key.values) out += kp::FormatRegValueLine(v.name, v.type, v.data.data(), v.data.size()) + "\n";
  out += "\n";
  for (const auto& sub : key.subkeys) WriteTree(sub, path + u"\\" + sub.name, out);
}

}  // namespace

LONG ExportTree(const KeyPath& path, std::string& out) {
  // One snapshot of the hive: keys another process deletes meanwhile are in it or not, whole.
  kp::RegKeySnapshot tree;
  if (LONG e = kp::RegSnapshotKey(path.root, path.sub.c_str(), tree)) return e;
  WriteTree(tree, path.Full(), out);
  return ERROR_SUCCESS;
}

}  // namespace kptool
