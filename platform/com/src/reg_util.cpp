#include "reg_util.h"

namespace kp::com::detail {

std::u16string GuidText(REFGUID guid) {
  char16_t buffer[40] = {};
  const INT n = StringFromGUID2(guid, buffer, 40);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

bool ReadRegString(HKEY root, const std::u16string& subkey, LPCWSTR valueName, std::u16string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  std::u16string text;
  if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    text.resize((size + 1) / 2);
    st = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    text.resize(size / 2);
  } else if (st == ERROR_SUCCESS) {
    st = ERROR_INVALID_DATA;
  }
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return false;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  out = std::move(text);
  return true;
}

LSTATUS WriteRegString(HKEY root, const std::u16string& subkey, LPCWSTR valueName, std::u16string_view text) {
  const std::u16string data(text);
  return RegSetKeyValueW(root, subkey.c_str(), valueName, REG_SZ, data.c_str(),
                         static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

}  // namespace kp::com::detail
