// The few registry reads and writes that activation and type-library registration share.
#pragma once

#include <string>

#include <platform/win32/registry.h>

#include "rt_deps.h"

namespace kp::com::detail {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the key-name form of a GUID.
std::u16string GuidText(REFGUID guid);

// A string value (REG_SZ or REG_EXPAND_SZ, trailing NULs dropped); false when missing.
bool ReadRegString(HKEY root, const std::u16string& subkey, LPCWSTR valueName, std::u16string& out);

// Creates the key when needed and sets a REG_SZ value ("" or NULL name: the default value).
LSTATUS WriteRegString(HKEY root, const std::u16string& subkey, LPCWSTR valueName, std::u16string_view text);

}  // namespace kp::com::detail
