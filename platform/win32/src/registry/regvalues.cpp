// Values, enumeration and key information.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include <platform/win32/callguard.h>
#include <platform/win32/registry.h>
#include <platform/win32/winerror.h>

#include "registry/keyref.h"

using namespace kp::reg;

namespace {

// Runs fn on the key h stands for (an empty key for an empty predefined one).
template <class F>
LONG ReadKey(HKEY h, REGSAM needed, F&& fn) {
  KeyRef ref;
  if (LONG e = LookupKey(h, ref)) return e;
  if ((ref.access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ref.hive->Read([&](const Key& root) -> LONG {
    static const Key kEmpty;
    const Key* key;
    if (LONG e = Locate(root, ref, key)) return e;
    return fn(key ? *key : kEmpty);
  });
}

template <class F>
LONG WriteKey(HKEY h, REGSAM needed, F&& fn) {
  KeyRef ref;
  if (LONG e = LookupKey(h, ref)) return e;
  if ((ref.access & needed) != needed || !MayWrite(ref)) return ERROR_ACCESS_DENIED;
  return ref.hive->Write([&](Key& root, bool& changed) -> LONG {
    Key* key;
    if (LONG e = LocateForWrite(root, ref, key, changed)) return e;
    return fn(*key, changed);
  });
}

// Buffer protocol of the value calls: no buffer asks for the size, a small one gets
// ERROR_MORE_DATA and the size needed.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cb) {
  if (!cb) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(data.size());
  if (out && *cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  if (out && size) std::memcpy(out, data.data(), size);
  *cb = size;
  return ERROR_SUCCESS;
}

// Names: *cch holds the buffer's size with the terminator, and receives the length without.
// A small buffer gets ERROR_MORE_DATA and the length needed.
LONG CopyName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
  const DWORD length = static_cast<DWORD>(name.size());
  if (*cch <= length) {
    *cch = length;
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[length] = u'\0';
  *cch = length;
  return ERROR_SUCCESS;
}

std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// A value written again as it is changes nothing, so the hive is not stored for it.
void SetIfDifferent(Key& key, std::u16string_view name, DWORD type, std::vector<BYTE> data, bool& changed) {
  const Value* old = key.FindValue(name);
  if (old && old->type == type && old->data == data) return;
  key.SetValue(name, type, std::move(data));
  changed = true;
}

}  // namespace

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) try {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    const Value* v = key.FindValue(NameOf(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->type;
    return CopyData(v->data, lpData, lpcbData);
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) try {
  const std::u16string_view name = NameOf(lpValueName);
  if (name.size() > KP_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  return WriteKey(hKey, KEY_SET_VALUE, [&](Key& key, bool& changed) -> LONG {
    SetIfDifferent(key, name, dwType, std::move(data), changed);
    return ERROR_SUCCESS;
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                        DWORD cbData) try {
  const std::u16string_view name = NameOf(lpValueName);
  if (name.size() > KP_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  const BYTE* bytes = static_cast<const BYTE*>(lpData);
  std::vector<BYTE> data(bytes, bytes + (bytes ? cbData : 0));
  KeyRef base;
  Path parts;
  if (LONG e = LookupKey(hKey, base)) return e;
  if (LONG e = SplitSubKey(lpSubKey, parts)) return e;
  if (base.path.size() + parts.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  const REGSAM needed = parts.empty() ? KEY_SET_VALUE : KEY_CREATE_SUB_KEY;
  if ((base.access & needed) != needed || !MayWrite(base)) return ERROR_ACCESS_DENIED;
  // The key and the value in one write of the hive.
  return base.hive->Write([&](Key& root, bool& changed) -> LONG {
    Key* key;
    if (LONG e = LocateForWrite(root, base, key, changed)) return e;
    for (const auto& part : parts) {
      bool created = false;
      key = &key->Child(part, &created);
      changed = changed || created;
    }
    SetIfDifferent(*key, name, dwType, std::move(data), changed);
    return ERROR_SUCCESS;
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) try {
  return WriteKey(hKey, KEY_SET_VALUE, [&](Key& key, bool& changed) -> LONG {
    changed = key.DeleteValue(NameOf(lpValueName));
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
} KP_WIN32_CATCH_STATUS()

namespace {

DWORD RestrictionOf(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

// RegGetValueW's view of a value: type checked against the restriction, texts terminated.
LONG Restrict(DWORD flags, DWORD type, std::vector<BYTE>& data) {
  const DWORD allowed = flags & RRF_RT_ANY;
  const DWORD bit = RestrictionOf(type);
  if (allowed != RRF_RT_ANY && !(allowed & bit)) return ERROR_UNSUPPORTED_TYPE;
  const bool asDword = (allowed & RRF_RT_REG_DWORD) && !(allowed & RRF_RT_REG_QWORD);
  const bool asQword = (allowed & RRF_RT_REG_QWORD) && !(allowed & RRF_RT_REG_DWORD);
  if ((type == REG_DWORD && data.size() != 4) || (type == REG_QWORD && data.size() != 8) ||
      (type == REG_BINARY && asDword && data.size() != 4) || (type == REG_BINARY && asQword && data.size() != 8))
    return ERROR_DATATYPE_MISMATCH;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    if (data.size() % 2) data.push_back(0);
    const size_t terminators = type == REG_MULTI_SZ ? 2 : 1;
    auto endsWithZeroUnits = [&](size_t n) {
      if (data.size() < 2 * n) return false;
      for (size_t i = data.size() - 2 * n; i < data.size(); ++i)
        if (data[i]) return false;
      return true;
    };
    while (!endsWithZeroUnits(terminators)) data.insert(data.end(), {0, 0});
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) try {
  const DWORD allowed = dwFlags & RRF_RT_ANY;
  if (!allowed || (pvData && !pcbData)) return ERROR_INVALID_PARAMETER;
  if (allowed == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = pcbData ? *pcbData : 0;
  HKEY key = hkey;
  LONG e = ERROR_SUCCESS;
  if (lpSubKey && *lpSubKey) e = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE, &key);
  if (e == ERROR_SUCCESS) {
    e = ReadKey(key, KEY_QUERY_VALUE, [&](const Key& k) -> LONG {
      const Value* v = k.FindValue(NameOf(lpValue));
      if (!v) return ERROR_FILE_NOT_FOUND;
      std::vector<BYTE> data = v->data;
      if (LONG re = Restrict(dwFlags, v->type, data)) return re;
      if (pdwType) *pdwType = v->type;
      return CopyData(data, static_cast<LPBYTE>(pvData), pcbData);
    });
    if (key != hkey) RegCloseKey(key);
  }
  if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA && (dwFlags & RRF_ZEROONFAILURE) && pvData)
    std::memset(pvData, 0, capacity);
  return e;
} KP_WIN32_CATCH_STATUS()

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) try {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const Key& key) -> LONG {
    if (dwIndex >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key.subkeys.begin();
    std::advance(it, dwIndex);
    if (LONG e = CopyName(it->second->name, lpName, lpcchName)) return e;
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) try {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key.values[dwIndex];
    if (LONG e = CopyName(v.name, lpValueName, lpcchValueName)) return e;
    if (lpType) *lpType = v.type;
    return CopyData(v.data, lpData, lpcbData);
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) try {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& [n, k] : key.subkeys) maxSub = std::max(maxSub, static_cast<DWORD>(k->name.size()));
    for (const auto& v : key.values) {
      maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
      maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (lpClass && *lpcchClass) *lpClass = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
} KP_WIN32_CATCH_STATUS()

namespace {

void CopyTree(const Key& from, kp::RegKeySnapshot& to) {
  to.name = from.name;
  to.values.clear();
  for (const Value& v : from.values) to.values.push_back({v.name, v.type, v.data});
  to.subkeys.assign(from.subkeys.size(), {});
  size_t i = 0;
  for (const auto& [name, sub] : from.subkeys) CopyTree(*sub, to.subkeys[i++]);
}

}  // namespace

namespace kp {
LSTATUS RegSnapshotKey(HKEY hKey, LPCWSTR lpSubKey, RegKeySnapshot& out) {
  Path parts;
  if (LONG e = SplitSubKey(lpSubKey, parts)) return e;
  try {
    return ReadKey(hKey, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, [&](const Key& key) -> LONG {
      const Key* at = &key;
      for (const auto& part : parts)
        if (!(at = at->Find(part))) return ERROR_FILE_NOT_FOUND;
      CopyTree(*at, out);
      return ERROR_SUCCESS;
    });
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
}  // namespace kp
