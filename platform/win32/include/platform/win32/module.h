// Module handles (one per loaded library or program of the project) and the resources
// embedded in them.  An HMODULE is the load address of the module, as on the platform.
#pragma once

#include <platform/win32/basetypes.h>

// Returns void, not INT_PTR: g++ lets void(*)() be cast to any function type without a
// -Wcast-function-type warning, and every caller casts it to the real type anyway.
using FARPROC = void (*)();

// This library's or program's own handle.  Every project target defines its own hidden copy
// (added by kp_module in CMake), so same-named definitions in other modules never interpose.
__attribute__((visibility("hidden"))) HMODULE kp_this_module();

// NULL is the main program.  A name matches a loaded project module by file name ignoring
// ASCII case: "libkp_com.so", "libkp_com", "kp_com", and "kp_com.dll" / "libkp_com.dll"
// (".dll" stands for ".so"; ".exe" is ignored for programs).  A name with a "/" or "\" is
// compared against the whole path.  Anything else: NULL with ERROR_MOD_NOT_FOUND.
KP_WIN32_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u
// Without UNCHANGED_REFCOUNT the module gets one more reference that FreeLibrary releases.
KP_WIN32_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// The module's absolute Linux path ("/" separators), which the file calls read back as is.
// Too small a buffer: the truncated text, NUL-terminated, returns nSize with
// ERROR_INSUFFICIENT_BUFFER.
KP_WIN32_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// dlopen underneath ("\" read as "/"); every flag of LoadLibraryExW is accepted and ignored.
KP_WIN32_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
#define DONT_RESOLVE_DLL_REFERENCES 0x1u
#define LOAD_LIBRARY_AS_DATAFILE 0x2u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x8u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x20u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x100u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x1000u
KP_WIN32_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
KP_WIN32_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Releases one reference taken by LoadLibrary(Ex)W or GetModuleHandleExW.  A loaded module
// without such a reference is left alone (TRUE); an unknown handle fails.
KP_WIN32_API BOOL FreeLibrary(HMODULE hLibModule);
KP_WIN32_API BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// ---- Resources ----
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_VERSION MAKEINTRESOURCEW(16)

// Names and types are ids (MAKEINTRESOURCEW, or the text "#123") or texts compared ignoring
// ASCII case; the text "RT_RCDATA" is a type of its own, not the number 10.  NULL module is
// the main program.  Not found: ERROR_RESOURCE_TYPE_NOT_FOUND, _NAME_NOT_FOUND or
// _LANG_NOT_FOUND.  FindResourceW takes any language (neutral first, then US English);
// FindResourceExW with language 0 or LANG_USER_DEFAULT does the same, else it wants that
// exact language.
KP_WIN32_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
KP_WIN32_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
KP_WIN32_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
KP_WIN32_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// The bytes belong to the module: read-only, never freed.
KP_WIN32_API LPVOID LockResource(HGLOBAL hResData);
KP_WIN32_API BOOL FreeResource(HGLOBAL hResData);
// String id n lives in RT_STRING block n/16+1.  cchBufferMax 0 stores a read-only pointer
// to the text (not NUL-terminated) in *lpBuffer and returns its length.
KP_WIN32_API INT LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, INT cchBufferMax);
