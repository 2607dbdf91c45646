#include <kutilitylib/kregistry.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/winerror.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

struct SKRootKey {
  const char16_t* name;
  HKEY key;
};

// The names of the paths' roots, compared exactly.
const SKRootKey* FindRoot(const CStringW& name) {
  static const SKRootKey kRoots[] = {
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKEY_USERS", HKEY_USERS},
      {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
  };
  for (const SKRootKey& root : kRoots) {
    if (name == root.name) return &root;
  }
  return nullptr;
}

// The names of a key path; empty names (doubled, leading or trailing "\") are skipped.
std::vector<CStringW> SplitKeyPath(const CStringW& keyPath) {
  std::vector<CStringW> names;
  int start = 0;
  for (CStringW name = keyPath.Tokenize(u"\\", start); start >= 0; name = keyPath.Tokenize(u"\\", start)) {
    names.push_back(name);
  }
  return names;
}

// The system error of `err`, then `error` with the info "Registry key".
[[noreturn]] void ThrowRegistryError(LONG err, const SKError& error, const CStringW& key, const char16_t* file,
                                     int line, const char16_t* function) {
  CKException exception;
  exception.AddSystemError(static_cast<DWORD>(err), file, line, function);
  exception.AddError(error, file, line, function);
  exception.AddInfo(u"Registry key", key);
  throw exception;
}

}  // namespace

CKRegKey::CKRegKey(CKRegKey&& other) noexcept
    : m_hKey(std::exchange(other.m_hKey, nullptr)), m_bOwned(std::exchange(other.m_bOwned, false)) {}

CKRegKey& CKRegKey::operator=(CKRegKey&& other) noexcept {
  if (this != &other) {
    Close();
    m_hKey = std::exchange(other.m_hKey, nullptr);
    m_bOwned = std::exchange(other.m_bOwned, false);
  }
  return *this;
}

void CKRegKey::Close() noexcept {
  if (m_hKey && m_bOwned) RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_bOwned = false;
}

CKRegKey CKRegistry::RegOpenRegKey(const CStringW& keyPath, DWORD flags, LONG* error) {
  KCATCH_BEGIN(u"CKRegistry::RegOpenRegKey")
    if (error) *error = ERROR_SUCCESS;
    const std::vector<CStringW> names = SplitKeyPath(keyPath);
    const SKRootKey* root = names.empty() ? nullptr : FindRoot(names[0]);
    if (!root) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    CKRegKey key(root->key, false);
    for (size_t i = 1; i < names.size(); ++i) {
      const bool last = i + 1 == names.size();
      const REGSAM sam = (last && (flags & REGKEY_WRITE)) ? (KEY_READ | KEY_WRITE) : KEY_READ;
      HKEY next = nullptr;
      const LONG err = (flags & REGKEY_CREATE)
                           ? RegCreateKeyExW(key.Get(), names[i], 0, nullptr, 0, sam, nullptr, &next, nullptr)
                           : RegOpenKeyExW(key.Get(), names[i], 0, sam, &next);
      if (err != ERROR_SUCCESS) {
        if (!(flags & (REGKEY_THROW | REGKEY_CREATE))) {
          if (error) *error = err;
          return CKRegKey();
        }
        ThrowRegistryError(err, KERR_OPEN_REGISTRY_KEY, keyPath, KPOS);
      }
      key = CKRegKey(next, true);
    }
    return key;
  KCATCH_END_RETHROW
}

DWORD CKRegistry::GetDWORDValue(DWORD defaultValue, const CStringW& keyPath, const CStringW& valueName) {
  KCATCH_BEGIN(u"CKRegistry::GetDWORDValue")
    CKRegKey key = RegOpenRegKey(keyPath, 0);
    if (!key) return defaultValue;
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    const LONG err = RegQueryValueExW(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A value of any other size would leave stray bytes in the answer.
    if (err != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return defaultValue;
    return value;
  KCATCH_END_RETHROW
}

CStringW CKRegistry::GetStringValue(const CStringW& keyPath, const CStringW& valueName) {
  KCATCH_BEGIN(u"CKRegistry::GetStringValue")
    CKRegKey key = RegOpenRegKey(keyPath, 0);
    if (!key) return CStringW();
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return CStringW();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return CStringW();
    if (size % sizeof(char16_t) != 0 || size == 0) return CStringW();
    std::vector<char16_t> data(size / sizeof(char16_t));
    if (RegQueryValueExW(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        size != data.size() * sizeof(char16_t) || data.back() != u'\0') {
      return CStringW();
    }
    return CStringW(data.data());
  KCATCH_END_RETHROW
}

void CKRegistry::SetValue(const CStringW& keyPath, const CStringW& valueName, LPCWSTR text) {
  KCATCH_BEGIN(u"CKRegistry::SetValue")
    CKRegKey key = RegOpenRegKey(keyPath, REGKEY_WRITE | REGKEY_CREATE);
    LONG err = ERROR_INVALID_DATA;
    if (text) {
      const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
      err = bytes > 0xFFFFFFFFu ? ERROR_INVALID_DATA
                                : RegSetValueExW(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                                 static_cast<DWORD>(bytes));
    }
    if (err != ERROR_SUCCESS) ThrowRegistryError(err, KERR_WRITE_REGISTRY_VALUE, keyPath + u"\\" + valueName, KPOS);
  KCATCH_END_RETHROW
}

void CKRegistry::SetValue(const CStringW& keyPath, const CStringW& valueName, DWORD value) {
  KCATCH_BEGIN(u"CKRegistry::SetValue")
    CKRegKey key = RegOpenRegKey(keyPath, REGKEY_WRITE | REGKEY_CREATE);
    const LONG err =
        RegSetValueExW(key.Get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (err != ERROR_SUCCESS) ThrowRegistryError(err, KERR_WRITE_REGISTRY_VALUE, keyPath + u"\\" + valueName, KPOS);
  KCATCH_END_RETHROW
}
