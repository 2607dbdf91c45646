// What an HKEY stands for: a hive, a path in it, the key's id when opened and the access
// granted.  Opened keys live in a table of their own; the predefined keys are fixed.
#pragma once

#include <platform/win32/basetypes.h>
#include <platform/win32/registry.h>

#include "registry/hive.h"
#include "registry/regtree.h"

namespace kp::reg {

struct KeyRef {
  Hive* hive = nullptr;
  Path path;
  uint64_t id = 0;
  REGSAM access = 0;
  // A predefined key (or a handle opened on one with no subkey): it always exists, empty when
  // its path is missing (HKCR before anything made Software\Classes).
  bool predefined = false;
  // HKLM, and HKCR through it: the read-only switch applies.
  bool machine = false;
};

// ERROR_INVALID_HANDLE for a closed or unknown handle.
LONG LookupKey(HKEY h, KeyRef& out);
HKEY InsertKey(KeyRef ref);
LONG RemoveKey(HKEY h);
void ResetHives();

// KEY_* rights a request asks for, generic rights mapped and view flags dropped.
REGSAM NormaliseAccess(REGSAM sam);
bool AsksToWrite(REGSAM sam);
// KPLATFORM_REGISTRY_READONLY_HKLM=1, true, yes or on (any case): the machine hive may be read
// only; 0, false, no, off or unset: it is writable; any other value keeps it read-only and is
// reported once (stderr and the debugger output).
bool MachineReadOnly();
bool MayWrite(const KeyRef& ref);

// Splits a subkey text at "\" (empty parts skipped); a leading "\" is ERROR_BAD_PATHNAME,
// a part longer than 255 characters ERROR_INVALID_PARAMETER.
LONG SplitSubKey(LPCWSTR sub, Path& parts);

// The key `ref` stands for: nullptr with ERROR_SUCCESS for an empty predefined key,
// ERROR_KEY_DELETED when it went away (or was replaced) since it was opened.
LONG Locate(const Key& root, const KeyRef& ref, const Key*& out);
// For writes: creates a predefined key's missing path.
LONG LocateForWrite(Key& root, const KeyRef& ref, Key*& out, bool& changed);

}  // namespace kp::reg
