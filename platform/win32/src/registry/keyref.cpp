#include "environment/envlock.h"
#include "registry/keyref.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <platform/win32/debugoutput.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace kp::reg {
namespace {

struct Hives {
  Hive machine{"HKLM"};
  Hive user{"HKCU"};
  Hive users{""};
  Hive config{""};
};

Hives& TheHives() {
  static Hives* hives = new Hives;  // never destroyed: keys may be closed during exit
  return *hives;
}

struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, KeyRef> keys;
  uintptr_t next = 0x10000;
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

bool Predefined(HKEY h, KeyRef& out) {
  auto& hv = TheHives();
  out = KeyRef();
  out.predefined = true;
  out.access = KEY_ALL_ACCESS;
  if (h == HKEY_LOCAL_MACHINE) {
    out.hive = &hv.machine;
    out.machine = true;
  } else if (h == HKEY_CLASSES_ROOT) {
    out.hive = &hv.machine;
    out.machine = true;
    out.path = {u"Software", u"Classes"};
  } else if (h == HKEY_CURRENT_USER) {
    out.hive = &hv.user;
  } else if (h == HKEY_USERS) {
    out.hive = &hv.users;
  } else if (h == HKEY_CURRENT_CONFIG) {
    out.hive = &hv.config;
  } else {
    return false;
  }
  return true;
}

}  // namespace

LONG LookupKey(HKEY h, KeyRef& out) {
  if (Predefined(h, out)) return ERROR_SUCCESS;
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

HKEY InsertKey(KeyRef ref) {
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  const uintptr_t value = t.next;
  t.next += 4;  // never reused, so a stale handle cannot reach another key
  t.keys.emplace(value, std::move(ref));
  return reinterpret_cast<HKEY>(value);
}

LONG RemoveKey(HKEY h) {
  KeyRef ignored;
  if (Predefined(h, ignored)) return ERROR_SUCCESS;
  auto& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.keys.erase(reinterpret_cast<uintptr_t>(h)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void ResetHives() {
  auto& hv = TheHives();
  for (Hive* h : {&hv.machine, &hv.user, &hv.users, &hv.config}) h->Reset();
}

REGSAM NormaliseAccess(REGSAM sam) {
  if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) sam |= KEY_ALL_ACCESS;
  if (sam & GENERIC_READ) sam |= KEY_READ;
  if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
  return sam & (KEY_ALL_ACCESS & ~(KEY_WOW64_RES));
}

bool AsksToWrite(REGSAM sam) {
  return (NormaliseAccess(sam) & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                  WRITE_OWNER)) != 0;
}

bool MachineReadOnly() {
  const std::string text = kp::win32::EnvText("KPLATFORM_REGISTRY_READONLY_HKLM");
  if (text.empty()) return false;
  const std::u16string value = kp::Utf8ToUtf16Lossy(text);
  for (const char16_t* word : {u"1", u"true", u"yes", u"on"})
    if (kp::EqualsNoCase(value, word)) return true;
  for (const char16_t* word : {u"0", u"false", u"no", u"off"})
    if (kp::EqualsNoCase(value, word)) return false;
  // Never open on a word we do not know: the hive stays read-only, and the reason is told once
  // for each such value.
  static std::mutex lock;
  static std::set<std::string> told;
  std::lock_guard guard(lock);
  if (told.insert(text).second) {
    const std::string message = "kplatform registry: KPLATFORM_REGISTRY_READONLY_HKLM=\"" + text +
                                "\" is neither 1, true, yes, on nor 0, false, no, off; HKLM and HKCR stay read-only\n";
    std::fputs(message.c_str(), stderr);
    OutputDebugStringW(kp::Utf8ToUtf16Lossy(message).c_str());
  }
  return true;
}

bool MayWrite(const KeyRef& ref) { return !(ref.machine && MachineReadOnly()); }

LONG SplitSubKey(LPCWSTR sub, Path& parts) {
  parts.clear();
  if (!sub) return ERROR_SUCCESS;
  if (sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string_view rest(sub);
  while (!rest.empty()) {
    const size_t sep = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, sep);
    if (part.size() > KP_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    if (!part.empty()) parts.emplace_back(part);
    if (sep == std::u16string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return ERROR_SUCCESS;
}

LONG Locate(const Key& root, const KeyRef& ref, const Key*& out) {
  out = Walk(root, ref.path);
  if (ref.predefined) return ERROR_SUCCESS;
  if (!out || out->id != ref.id) {
    out = nullptr;
    return ERROR_KEY_DELETED;
  }
  return ERROR_SUCCESS;
}

LONG LocateForWrite(Key& root, const KeyRef& ref, Key*& out, bool& changed) {
  if (!ref.predefined) {
    const Key* found;
    const LONG e = Locate(root, ref, found);
    out = const_cast<Key*>(found);
    return e;
  }
  out = &root;
  for (const auto& part : ref.path) {
    bool created = false;
    out = &out->Child(part, &created);
    changed = changed || created;
  }
  return ERROR_SUCCESS;
}

}  // namespace kp::reg
