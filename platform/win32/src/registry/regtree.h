// The in-memory form of a hive: keys with case-insensitive, case-preserving names, values as
// type plus raw bytes in the order they were first written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/win32/basetypes.h>

namespace kp::reg {

struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  Key();  // takes a fresh id
  Key(const Key& other);  // deep copy, ids kept
  Key& operator=(const Key& other);
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;

  std::u16string name;
  // Identifies this key for open handles: a key deleted and created again gets another id.
  uint64_t id;
  std::vector<Value> values;
  std::map<std::u16string, std::unique_ptr<Key>, NoCaseLess> subkeys;

  Key* Find(std::u16string_view sub) const;
  // The subkey, created when missing; `created` tells which.
  Key& Child(std::u16string_view sub, bool* created = nullptr);
  Value* FindValue(std::u16string_view valueName);
  const Value* FindValue(std::u16string_view valueName) const;
  void SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data);
  bool DeleteValue(std::u16string_view valueName);
};

using Path = std::vector<std::u16string>;

// How deep keys nest below a hive's root, as the platform allows; the tree's copies and
// writes recurse that far.
constexpr size_t kMaxKeyDepth = 512;

// Walks `path` below root; nullptr when a part is missing.
Key* Walk(const Key& root, const Path& path);

// Gives the keys of `fresh` that also exist, by name, in `old` the ids they had there, so that
// handles survive a reload of an unchanged part.
void CarryIds(const Key& old, Key& fresh);

}  // namespace kp::reg
