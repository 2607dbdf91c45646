// The parsed form of a registration script.
#pragma once

#include <string>
#include <vector>

#include <platform/atl/atlregistrar.h>
#include <platform/win32/registry.h>

namespace kp::atl::reg {

enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

struct Value {
  std::u16string name;  // "" is the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  KeyFlag flag = KeyFlag::None;
  std::u16string name;
  std::vector<Value> values;
  std::vector<Key> subkeys;
};

struct Root {
  HKEY hive = nullptr;
  std::u16string name;
  std::vector<Key> keys;
};

struct Script {
  std::vector<Root> roots;
};

// Replaces %NAME% in one pass and parses the result; false with "line N: ..." in error.
bool ParseScript(std::u16string_view text, std::span<const RegistryReplacement> replacements, Script& out,
                 std::u16string& error);

// Writes or removes what the script describes; the Win32 error of the first failing call.
LONG ApplyScript(const Script& script, bool bRegister, std::u16string& error);

}  // namespace kp::atl::reg
