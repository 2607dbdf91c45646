// The per-user logging configuration: read once per process from the registry.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

// Constant texts, so that every thread sees the same pair without writing it anywhere.
inline constexpr const char16_t* KLOG_PRODUCT_NAME = u"Ostrel Z Platform";
inline constexpr const char16_t* KLOG_PRODUCT_VERSION = u"3,5,34,0";
// The library's own version, written into event texts.
inline constexpr const char16_t* KLIB_VERSION = u"3,5,34,0";
// The key below which the product's subkey holds the values.
inline constexpr const char16_t* KLOG_CONFIG_ROOT = u"HKEY_CURRENT_USER\\Software\\Ostrel\\Logging";

class CKLogConfig {
 public:
  static constexpr int DEFAULT_EVENT_LEVEL = 2;
  static constexpr int DEFAULT_FILE_LEVEL = 0;
  static constexpr DWORD DEFAULT_FILE_MAX_SIZE = 0x100000;
  // ExpandEnvironmentStringsW's buffer, terminator included.
  static constexpr DWORD FILE_PATH_BUFFER = 520;

  CKLogConfig() = default;
  CKLogConfig(const CKLogConfig& other) noexcept;
  CKLogConfig& operator=(const CKLogConfig& other) noexcept;

  // The levels, the path and the size limit back to their defaults; the product pair stays.
  void SetDefaults();
  // Values that are missing or of another type keep their defaults.  Throws CKException.
  void ReadConfig();
  // KLOG_CONFIG_ROOT, "\" and the product name.
  CStringW GetKeyPath() const;

  const char16_t* m_pszProductName = KLOG_PRODUCT_NAME;
  const char16_t* m_pszProductVersion = KLOG_PRODUCT_VERSION;
  int m_nEventLevel = DEFAULT_EVENT_LEVEL;
  int m_nFileLevel = DEFAULT_FILE_LEVEL;
  CStringW m_strFilePath;
  // Unsigned: a limit above 2 GiB stays a limit, never a negative size.
  DWORD m_dwFileMaxSize = DEFAULT_FILE_MAX_SIZE;
};
