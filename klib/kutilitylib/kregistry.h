// Registry access by full key paths ("HKEY_CURRENT_USER\Software\...").  Each call opens
// its key for one operation and closes it again.  Reads never fail: a missing key or value
// gives the default; writes create what is missing and throw CKException.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>
#include <platform/win32/registry.h>

// An opened key, closed when the owner goes.  A predefined root is held but never closed.
class CKRegKey {
 public:
  CKRegKey() = default;
  explicit CKRegKey(HKEY key, bool owned) : m_hKey(key), m_bOwned(owned) {}
  CKRegKey(CKRegKey&& other) noexcept;
  CKRegKey& operator=(CKRegKey&& other) noexcept;
  CKRegKey(const CKRegKey&) = delete;
  CKRegKey& operator=(const CKRegKey&) = delete;
  ~CKRegKey() { Close(); }

  void Close() noexcept;
  HKEY Get() const { return m_hKey; }
  explicit operator bool() const { return m_hKey != nullptr; }

 private:
  HKEY m_hKey = nullptr;
  bool m_bOwned = false;
};

class CKRegistry {
 public:
  // RegOpenRegKey flags.
  static constexpr DWORD REGKEY_THROW = 0x1;   // a failure throws
  static constexpr DWORD REGKEY_WRITE = 0x2;   // the last key with KEY_WRITE too
  static constexpr DWORD REGKEY_CREATE = 0x4;  // missing keys are created (failures throw)

  // The key, or no key with the Win32 error in *error when neither REGKEY_THROW nor
  // REGKEY_CREATE is set.  A root name not among the five throws 1010 always; a failure
  // with either flag throws the system error then 2004 with the info "Registry key".
  static CKRegKey RegOpenRegKey(const CStringW& keyPath, DWORD flags, LONG* error = nullptr);

  // The value when it is a REG_DWORD of exactly 4 bytes, else the default.
  static DWORD GetDWORDValue(DWORD defaultValue, const CStringW& keyPath, const CStringW& valueName);
  // A REG_SZ or REG_EXPAND_SZ value (unexpanded) up to its first zero character; "" when
  // missing or invalid.
  static CStringW GetStringValue(const CStringW& keyPath, const CStringW& valueName);
  // A REG_SZ value with its terminating zero; a NULL text is invalid data (error 13).
  static void SetValue(const CStringW& keyPath, const CStringW& valueName, LPCWSTR text);
  static void SetValue(const CStringW& keyPath, const CStringW& valueName, const CStringW& text) {
    SetValue(keyPath, valueName, text.GetString());
  }
  static void SetValue(const CStringW& keyPath, const CStringW& valueName, DWORD value);
};
