#include <kutilitylib/klogconfig.h>

#include <kutilitylib/klogbase.h>
#include <kutilitylib/kregistry.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/environment.h>

#include <vector>

CKLogConfig::CKLogConfig(const CKLogConfig& other) noexcept { *this = other; }

CKLogConfig& CKLogConfig::operator=(const CKLogConfig& other) noexcept {
  if (this == &other) return *this;
  KLogGuarded(u"CKLogConfig::operator =", [&] {
    m_pszProductName = other.m_pszProductName;
    m_pszProductVersion = other.m_pszProductVersion;
    m_nEventLevel = other.m_nEventLevel;
    m_nFileLevel = other.m_nFileLevel;
    m_strFilePath = other.m_strFilePath;
    m_dwFileMaxSize = other.m_dwFileMaxSize;
  });
  return *this;
}

void CKLogConfig::SetDefaults() {
  m_nEventLevel = DEFAULT_EVENT_LEVEL;
  m_nFileLevel = DEFAULT_FILE_LEVEL;
  m_strFilePath.Empty();
  m_dwFileMaxSize = DEFAULT_FILE_MAX_SIZE;
}

CStringW CKLogConfig::GetKeyPath() const {
  CStringW key = KLOG_CONFIG_ROOT;
  key += u"\\";
  key += m_pszProductName;
  return key;
}

namespace {

// The expanded path, or "" when the expansion does not fit the buffer: a cut path would name
// another file.
CStringW ExpandFilePath(const CStringW& value) {
  if (value.IsEmpty()) return CStringW();
  std::vector<char16_t> buffer(CKLogConfig::FILE_PATH_BUFFER, u'\0');
  const DWORD needed = ExpandEnvironmentStringsW(value, buffer.data(), CKLogConfig::FILE_PATH_BUFFER);
  if (needed > CKLogConfig::FILE_PATH_BUFFER) {
    OutputDebugStringW(u"CKLogConfig::ReadConfig: the expanded \"File\" value is too long; no file log is written.\n");
    return CStringW();
  }
  if (needed == 0) return CStringW();
  return CStringW(buffer.data());
}

}  // namespace

void CKLogConfig::ReadConfig() {
  KCATCH_BEGIN(u"CKLogConfig::ReadConfig")
    const CStringW key = GetKeyPath();
    m_nEventLevel = static_cast<int>(CKRegistry::GetDWORDValue(DEFAULT_EVENT_LEVEL, key, u"EventLogLevel"));
    m_nFileLevel = static_cast<int>(CKRegistry::GetDWORDValue(DEFAULT_FILE_LEVEL, key, u"FileLogLevel"));
    m_strFilePath = ExpandFilePath(CKRegistry::GetStringValue(key, u"File"));
    m_dwFileMaxSize = CKRegistry::GetDWORDValue(DEFAULT_FILE_MAX_SIZE, key, u"FileMaxSize");
  KCATCH_END_RETHROW
}
