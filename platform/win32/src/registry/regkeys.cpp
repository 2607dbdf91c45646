// Opening, creating, closing and deleting keys.
#include <platform/win32/callguard.h>
#include <platform/win32/registry.h>
#include <platform/win32/testing/registrytesting.h>
#include <platform/win32/winerror.h>

#include "registry/keyref.h"

using namespace kp::reg;

namespace {

// The access a new handle gets, or ERROR_ACCESS_DENIED when it asks to write where it may not.
LONG GrantAccess(const KeyRef& base, REGSAM sam, REGSAM& granted) {
  granted = NormaliseAccess(sam);
  if (MayWrite(base)) return ERROR_SUCCESS;
  if (sam & MAXIMUM_ALLOWED) {
    granted = KEY_READ;
    return ERROR_SUCCESS;
  }
  return AsksToWrite(sam) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// A handle for base + parts, the key of that id (0 for an empty predefined key).
HKEY MakeHandle(const KeyRef& base, const Path& storedParts, uint64_t id, REGSAM granted) {
  KeyRef ref = base;
  ref.access = granted;
  ref.path.insert(ref.path.end(), storedParts.begin(), storedParts.end());
  ref.predefined = base.predefined && storedParts.empty();
  ref.id = id;
  return InsertKey(std::move(ref));
}

// Walks parts below `from`, collecting the names as they are stored.
const Key* WalkStored(const Key* from, const Path& parts, Path& stored) {
  stored.clear();
  for (const auto& part : parts) {
    if (!from) return nullptr;
    from = from->Find(part);
    if (!from) return nullptr;
    stored.push_back(from->name);
  }
  return from;
}

// What opening and creating share: the base key, the parts below it, the access to grant.
LONG Prepare(HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY phkResult, KeyRef& base, Path& parts, REGSAM& granted) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (LONG e = LookupKey(hKey, base)) return e;
  if (LONG e = SplitSubKey(lpSubKey, parts)) return e;
  return GrantAccess(base, sam, granted);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) try {
  KeyRef base;
  Path parts;
  REGSAM granted;
  if (LONG e = Prepare(hKey, lpSubKey, samDesired, phkResult, base, parts, granted)) return e;
  return base.hive->Read([&](const Key& root) -> LONG {
    const Key* from;
    if (LONG e = Locate(root, base, from)) return e;
    Path stored;
    const Key* key = WalkStored(from, parts, stored);
    if (!key && !(parts.empty() && base.predefined)) return ERROR_FILE_NOT_FOUND;
    *phkResult = MakeHandle(base, stored, key ? key->id : 0, granted);
    return ERROR_SUCCESS;
  });
} KP_WIN32_CATCH_STATUS()

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) try {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  KeyRef base;
  Path parts;
  REGSAM granted;
  if (LONG e = Prepare(hKey, lpSubKey, samDesired, phkResult, base, parts, granted)) return e;
  if (base.path.size() + parts.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // An existing key is only opened, so a reader of a read-only hive may "create" it too.
  LONG e = RegOpenKeyExW(hKey, lpSubKey, 0, samDesired, phkResult);
  if (e == ERROR_SUCCESS) {
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return e;
  }
  if (e != ERROR_FILE_NOT_FOUND) return e;
  if (!MayWrite(base)) return ERROR_ACCESS_DENIED;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  Path stored;
  uint64_t id = 0;
  e = base.hive->Write([&](Key& root, bool& changed) -> LONG {
    Key* key;
    if (LONG le = LocateForWrite(root, base, key, changed)) return le;
    stored.clear();
    for (const auto& part : parts) {
      bool created = false;
      key = &key->Child(part, &created);
      stored.push_back(key->name);
      if (created) disposition = REG_CREATED_NEW_KEY;
    }
    changed = changed || disposition == REG_CREATED_NEW_KEY;
    id = key->id;
    return ERROR_SUCCESS;
  });
  // The handle only once the key is stored: a failed write leaves none behind.
  if (e != ERROR_SUCCESS) return e;
  *phkResult = MakeHandle(base, stored, id, granted);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return e;
} KP_WIN32_CATCH_STATUS()

LSTATUS RegCloseKey(HKEY hKey) try { return RemoveKey(hKey); } KP_WIN32_CATCH_STATUS()

namespace {

// Removes parent's subkey `name`; without `tree` only a key with no subkeys of its own.
LONG EraseChild(Key* parent, const std::u16string& name, bool tree) {
  auto it = parent ? parent->subkeys.find(name) : decltype(Key::subkeys)::iterator();
  if (!parent || it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
  if (!tree && !it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
  parent->subkeys.erase(it);
  return ERROR_SUCCESS;
}

// Deletes base\parts: with `tree` all below it, else only when it has no subkeys.  Empty
// parts delete the key itself, or with `tree` empty it.
LONG DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  KeyRef base;
  Path parts;
  if (LONG e = LookupKey(hKey, base)) return e;
  if (LONG e = SplitSubKey(lpSubKey, parts)) return e;
  if (!MayWrite(base)) return ERROR_ACCESS_DENIED;
  if (tree) {
    const REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (parts.empty() ? KEY_SET_VALUE : 0);
    if ((base.access & needed) != needed) return ERROR_ACCESS_DENIED;
  }
  if (parts.empty() && !tree && base.predefined) return ERROR_ACCESS_DENIED;
  return base.hive->Write([&](Key& root, bool& changed) -> LONG {
    const Key* located;
    if (LONG e = Locate(root, base, located)) return e;
    Key* key = const_cast<Key*>(located);
    LONG e = ERROR_SUCCESS;
    if (parts.empty() && tree) {
      if (!key || (key->values.empty() && key->subkeys.empty())) return ERROR_SUCCESS;
      key->values.clear();
      key->subkeys.clear();
    } else if (parts.empty()) {
      const Path parentPath(base.path.begin(), base.path.end() - 1);
      e = EraseChild(Walk(root, parentPath), base.path.back(), false);
    } else {
      for (size_t i = 0; key && i + 1 < parts.size(); ++i) key = key->Find(parts[i]);
      e = EraseChild(key, parts.back(), tree);
    }
    changed = e == ERROR_SUCCESS;
    return e;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) try {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
} KP_WIN32_CATCH_STATUS()

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyW(hKey, lpSubKey); }

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) try {
  return DeleteKey(hKey, lpSubKey, true);
} KP_WIN32_CATCH_STATUS()

namespace kp::testing {
void ResetRegistryCache() { ResetHives(); }
}  // namespace kp::testing
