// Reading the registry stand-in back in tests.
#pragma once

#include <optional>
#include <string>

#include <platform/win32/registry.h>

inline bool KeyExists(HKEY root, const char16_t* path) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// A REG_SZ value without its terminator; nullopt when missing or of another type.
inline std::optional<std::u16string> StringValue(HKEY root, const char16_t* path, const char16_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::u16string> out;
  if (RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    std::u16string buf(size / 2, u'\0');
    if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
      out = buf;
    }
  }
  RegCloseKey(h);
  return out;
}

inline std::optional<DWORD> DwordValue(HKEY root, const char16_t* path, const char16_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof(value);
  LSTATUS rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}
