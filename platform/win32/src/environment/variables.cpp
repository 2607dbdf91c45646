#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

#include <platform/win32/callguard.h>
#include <platform/win32/environment.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "environment/envlock.h"
#include "environment/lookup.h"

namespace kp::win32 {

std::mutex& EnvironmentMutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> EnvValue(const char* name) {
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string EnvText(const char* name) { return EnvValue(name).value_or(std::string()); }

bool LocalTimeParts(time_t t, tm& out) {
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  return localtime_r(&t, &out) != nullptr;
}

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kp::AsciiToLower(a[i]) != kp::AsciiToLower(b[i])) return false;
  return true;
}

// Caller holds EnvironmentMutex.
const char* FindValue(const std::string& name) {
  if (const char* v = getenv(name.c_str())) return v;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && EqualsNoCase(std::string_view(*e, eq - *e), name)) return eq + 1;
  }
  return nullptr;
}

bool IsUsableName(std::u16string_view name) { return !name.empty() && name.find(u'=') == name.npos; }

}  // namespace

bool LookUpVariable(std::u16string_view name, std::u16string& value) {
  std::string name8;
  if (!IsUsableName(name) || !kp::Utf16ToUtf8(name, name8)) return false;
  std::string value8;
  {
    std::lock_guard<std::mutex> lock(EnvironmentMutex());
    const char* v = FindValue(name8);
    if (!v) return false;
    value8 = v;
  }
  return kp::Utf8ToUtf16(value8, value);
}

}  // namespace kp::win32

using namespace kp::win32;

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) try {
  if (!lpName) return kp::FailWith(ERROR_INVALID_PARAMETER);
  std::u16string value;
  if (!LookUpVariable(lpName, value)) return kp::FailWith(ERROR_ENVVAR_NOT_FOUND);
  const auto needed = static_cast<DWORD>(value.size() + 1);
  if (!lpBuffer || nSize < needed) return needed;
  value.copy(lpBuffer, value.size());
  lpBuffer[value.size()] = 0;
  if (value.empty()) SetLastError(ERROR_SUCCESS);
  return needed - 1;
} KP_WIN32_CATCH_RETURN(0)

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) try {
  if (!lpName || !IsUsableName(lpName)) return kp::FailWith(ERROR_INVALID_PARAMETER);
  std::string name8, value8;
  if (!kp::Utf16ToUtf8(lpName, name8) || (lpValue && !kp::Utf16ToUtf8(lpValue, value8)))
    return kp::FailWith(ERROR_NO_UNICODE_TRANSLATION);
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  const int rc = lpValue ? setenv(name8.c_str(), value8.c_str(), 1) : unsetenv(name8.c_str());
  return rc == 0 ? TRUE : kp::FailWith(kp::Win32ErrorFromErrno(errno));
} KP_WIN32_CATCH_RETURN(FALSE)

namespace {

std::mutex g_blocksMutex;
std::set<LPWCH> g_blocks;  // handed out by GetEnvironmentStringsW, not yet freed

}  // namespace

LPWCH GetEnvironmentStringsW() try {
  std::u16string block;
  {
    std::lock_guard<std::mutex> lock(EnvironmentMutex());
    std::u16string entry;
    for (char** e = environ; e && *e; ++e) {
      if (!kp::Utf8ToUtf16(*e, entry)) continue;
      block += entry;
      block += u'\0';
    }
  }
  if (block.empty()) block += u'\0';
  block += u'\0';
  auto* out = new char16_t[block.size()];
  block.copy(out, block.size());
  std::lock_guard<std::mutex> lock(g_blocksMutex);
  g_blocks.insert(out);
  return out;
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL FreeEnvironmentStringsW(LPWCH penv) try {
  {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    if (!penv || g_blocks.erase(penv) == 0) return kp::FailWith(ERROR_INVALID_PARAMETER);
  }
  delete[] penv;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
