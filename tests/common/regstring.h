// A registry text value for a test's checks: "<missing>" when there is none.
#pragma once

#include <string>

#include <platform/win32/registry.h>
#include <platform/win32/winerror.h>

inline std::u16string RegString(HKEY root, const std::u16string& path, LPCWSTR name = nullptr) {
  char16_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return u"<missing>";
  return buf;
}
