// The readable text form of registry keys and values, shared by the hive files and the
// kplatform tool's export:
//   [Software\Classes\CLSID]
//   "Name" = REG_SZ: "text with \"escapes\"\n"
//   "Count" = REG_DWORD: 0x00000007
//   "Blob" = REG_BINARY: 01 02 ff
// Data without a readable form in its type (an odd size, no terminator, a DWORD of 3 bytes)
// is written as "TYPE hex: ..." and reads back byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <platform/win32/basetypes.h>

namespace kp {

// "REG_SZ", ... for the known types, else "0x" and eight hex digits.
KP_WIN32_API std::string RegTypeName(DWORD type);
KP_WIN32_API bool ParseRegTypeName(std::string_view name, DWORD& type);

// "TYPE: data" (or "TYPE hex: bytes").
KP_WIN32_API std::string FormatRegData(DWORD type, const BYTE* data, size_t size);
KP_WIN32_API bool ParseRegData(std::string_view text, DWORD& type, std::vector<BYTE>& data);

// "\"name\" = TYPE: data"; "" is the default value.
KP_WIN32_API std::string FormatRegValueLine(std::u16string_view name, DWORD type, const BYTE* data, size_t size);
KP_WIN32_API bool ParseRegValueLine(std::string_view line, std::u16string& name, DWORD& type, std::vector<BYTE>& data);

// "[a\b\c]" from a path with "\" separators; control characters, "%" and lone surrogates
// inside names are written as %uXXXX (and "%%").
KP_WIN32_API std::string FormatRegKeyLine(std::u16string_view path);
KP_WIN32_API bool ParseRegKeyLine(std::string_view line, std::u16string& path);

// A quoted text with C-like escapes (\" \\ \n \r \t \uXXXX), as the value lines use it.
KP_WIN32_API std::string QuoteText(std::u16string_view text);

}  // namespace kp
