// Environment variables over the Linux environment (UTF-8 there, UTF-16 here), and the
// thread locale.
//
// Linux names are case-sensitive and may differ only in case; a lookup takes the exact name
// first and otherwise the first variable whose name matches ignoring ASCII case.  Setting and
// removing act on the exact name only, so that e.g. "Path" never rewrites $PATH.
#pragma once

#include <platform/win32/basetypes.h>

using LPWCH = WCHAR*;

// Characters copied without the NUL; when nSize is too small, the size needed including the
// NUL (the buffer is left alone).  A missing name gives 0 and ERROR_ENVVAR_NOT_FOUND; an empty
// value gives 0 and ERROR_SUCCESS.  A value that is not valid UTF-8 counts as missing.
KP_WIN32_API DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
// A NULL value removes the variable.  Names that are empty or contain '=' fail with
// ERROR_INVALID_PARAMETER.
KP_WIN32_API BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
// Replaces each %NAME% by the variable's value; an unknown or empty name stays as written with
// its percent signs, and so does a lone '%'.  Returns the size of the result including the
// NUL.  When nSize is too small the result is cut to fit (never inside a surrogate pair),
// NUL-terminated, and the size needed is returned.
KP_WIN32_API DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
// "NAME=VALUE\0...\0\0"; variables that are not valid UTF-8 are left out.  Free with
// FreeEnvironmentStringsW, which refuses any other pointer (ERROR_INVALID_PARAMETER).
KP_WIN32_API LPWCH GetEnvironmentStringsW();
KP_WIN32_API BOOL FreeEnvironmentStringsW(LPWCH penv);

// Locales.  The user and system defaults are English (United States), 0x0409.  The thread
// locale starts there; SetThreadLocale resolves LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT
// to it, so GetThreadLocale always answers a concrete LCID and restoring the value read
// before a change restores the thread exactly.  Any other LCID is stored as given when it is
// well formed (a language that is not neutral, nothing above the sort id); otherwise it fails
// with ERROR_INVALID_PARAMETER.
KP_WIN32_API LCID GetThreadLocale();
KP_WIN32_API BOOL SetThreadLocale(LCID Locale);
KP_WIN32_API LCID GetUserDefaultLCID();
KP_WIN32_API LCID GetSystemDefaultLCID();
KP_WIN32_API LANGID GetUserDefaultLangID();
KP_WIN32_API LANGID GetSystemDefaultLangID();
