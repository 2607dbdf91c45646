// Everything below a registry key as one comparable value, read through the registry's own
// calls: "[path]" for each key and "path|name" for each value, with the value's type and
// bytes.  Paths are relative to the key read, "" being the key itself.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <platform/win32/registry.h>
#include <platform/win32/winerror.h>

struct RegEntry {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const RegEntry&) const = default;
};
using RegSnapshot = std::map<std::u16string, RegEntry>;

// False when a key or value that the registry lists cannot be read.
inline bool CollectRegistry(HKEY key, const std::u16string& path, RegSnapshot& out, int depth = 0) {
  if (depth > 600) return false;
  out[u"[" + path + u"]"] = {};
  for (DWORD i = 0;; ++i) {
    std::u16string name(16384, u'\0');
    DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LONG rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return false;
    RegEntry entry{type, std::vector<BYTE>(size)};
    nameLength = static_cast<DWORD>(name.size());
    rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, entry.data.data(), &size);
    if (rc != ERROR_SUCCESS) return false;
    entry.data.resize(size);
    out[path + u"|" + name.substr(0, nameLength)] = std::move(entry);
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD nameLength = 256;
    LONG rc = RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return false;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
    const bool ok = CollectRegistry(sub, path + u"\\" + std::u16string(name, nameLength), out, depth + 1);
    RegCloseKey(sub);
    if (!ok) return false;
  }
  return true;
}
