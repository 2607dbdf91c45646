// Resource lookup shared by the resource calls and the message tables.
#pragma once

#include <string_view>

#include <platform/win32/module.h>
#include <platform/win32/moduleregistration.h>

namespace kp::win32 {

// Finds a resource; language 0, LANG_USER_DEFAULT and LANG_SYSTEM_DEFAULT take any.  NULL with
// the Win32 error in `error` when there is none.
const ResourceDef* LookupResource(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                                  DWORD& error);
bool IsResourceOf(HMODULE module, const ResourceDef* def);

// Entry `index` (0..15) of an RT_STRING block: false when the block is missing, malformed or
// the entry is empty.  The view points into the module's bytes.
bool StringTableEntry(const ResourceDef* block, UINT index, std::u16string_view& text);

}  // namespace kp::win32
