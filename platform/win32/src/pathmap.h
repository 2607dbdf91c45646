// Windows path texts: parsing, lexical resolution and the mapping onto Linux paths, for the
// file calls and the other stand-ins (see kp::MapWindowsPath in fileapi.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <platform/win32/basetypes.h>
#include <platform/win32/fileapi.h>

namespace kp::win32 {

enum class PathKind { Relative, Rooted, Drive, Unc };

struct WindowsPath {
  PathKind kind = PathKind::Relative;
  bool prefixed = false;  // written with "\\?\"
  char16_t drive = 0;
  std::u16string server, share;
  std::vector<std::u16string> parts;  // resolved, without empty ones
  bool trailingSeparator = false;
};

// Checks and resolves a path text by the rules documented for kp::MapWindowsPath.
DWORD ParseWindowsPath(std::u16string_view text, WindowsPath& out);

// The text of a parsed path, with "\" separators and without a "\\?\" prefix.
std::u16string FormatWindowsPath(const WindowsPath& path);

// The absolute, resolved Windows text of a path (GetFullPathNameW).
DWORD FullWindowsPath(std::u16string_view text, std::u16string& out);

// MapWindowsPath of a NUL-terminated text; NULL is ERROR_PATH_NOT_FOUND.
DWORD MapName(LPCWSTR name, std::string& linuxPath);

// The Linux folder drive `letter` maps to, without a trailing "/" (empty for "/").
std::string DriveRoot(char16_t letter);

}  // namespace kp::win32
