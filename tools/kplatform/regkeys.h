// Key paths as people write them ("HKCU\Software\X" or "HKEY_CURRENT_USER\Software\X") and
// reading a key's values and subkeys for printing.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/registry.h>

namespace kptool {

struct KeyPath {
  HKEY root = nullptr;
  std::u16string rootName;  // the long form, "HKEY_CURRENT_USER"
  std::u16string sub;       // below the root, "" for the root itself
  std::u16string Full() const { return sub.empty() ? rootName : rootName + u"\\" + sub; }
};

bool ParseKeyPath(const std::string& text, KeyPath& out);

struct ValueEntry {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The values and subkey names of an open key, in enumeration order.
LONG ReadValues(HKEY key, std::vector<ValueEntry>& values);
LONG ReadSubkeys(HKEY key, std::vector<std::u16string>& names);

// "[path]" and the value lines of the key and of every key below it.
LONG ExportTree(const KeyPath& path, std::string& out);

std::string Utf8(std::u16string_view text);
// The system's text of a Win32 error or HRESULT, without the line end; "error N" (or "error
// 0x...") when it has none.
std::string MessageText(DWORD code);
// What a registry call's error says: short words for the common ones, else MessageText.
std::string ErrorText(LONG error);

}  // namespace kptool
