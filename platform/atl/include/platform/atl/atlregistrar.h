// The registrar: registration scripts (the .rgs grammar) run against the registry.
//
// Grammar (keywords, roots and replacement names ignore ASCII case; tokens are separated by
// white space, CR LF or LF ends a line):
//   script   := { root '{' keys '}' }
//   root     := HKCR | HKEY_CLASSES_ROOT | HKLM | HKEY_LOCAL_MACHINE | HKCU | HKEY_CURRENT_USER
//               | HKU | HKEY_USERS
//   keys     := { key }
//   key      := [NoRemove | ForceRemove | Delete] name [ '=' value ] [ '{' body '}' ]
//   body     := { 'val' name '=' value | key }
//   value    := s 'text' | e 'text' (expandable) | d 'number' (decimal or 0x hex DWORD)
//               | b 'hex bytes'
//   name     := a word, or 'a quoted text' ('' inside quotes is one ')
// %NAME% is replaced before parsing, in one pass: inserted text is never scanned again, so a
// replacement that holds '%' stays as it is; %% is a single %.  A replacement lands in the
// script text, so a replacement used inside quotes must have its quotes doubled (the module's
// "Module" does; "Module_Raw" does not).  An unknown %NAME% is an error.
//
// Register: keys are created and values written; a ForceRemove key is first deleted with its
// whole tree; a Delete key is deleted (with its tree) and its body skipped.
// Unregister: a ForceRemove or Delete key is deleted with its tree; a NoRemove key stays and
// its body is processed; a plain key has its body processed and the values the script names
// deleted, and is deleted itself when nothing else is left in it.
// The whole script is parsed before the registry is touched: a script that does not parse
// changes nothing and fails with DISP_E_EXCEPTION; the message names the line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <platform/atl/atldef.h>

namespace kp::atl {

using RegistryReplacement = std::pair<std::u16string, std::u16string>;

// errorText (optional) receives the parse or registry error, e.g. "line 4: '}' expected";
// the same text goes to the debugger output.
KP_ATL_API HRESULT RunRegistryScript(std::u16string_view script, bool bRegister,
                                     std::span<const RegistryReplacement> replacements,
                                     std::u16string* errorText = nullptr);

// The script held by the module's resource of type "REGISTRY" with that id (UTF-8, with or
// without a byte-order mark, or UTF-16LE with its mark).
KP_ATL_API HRESULT RunRegistryResource(HMODULE hModule, UINT nResID, bool bRegister,
                                       std::span<const RegistryReplacement> replacements,
                                       std::u16string* errorText = nullptr);

// The module's full path; empty when it cannot be read.
KP_ATL_API std::u16string ModulePath(HMODULE hModule);

// The text with every single quote doubled, for a replacement used inside quotes.
KP_ATL_API std::u16string DoubleQuotes(std::u16string_view text);

}  // namespace kp::atl
