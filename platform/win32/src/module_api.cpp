#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "module_registry.h"

using kp::win32::ModuleBase;

namespace {

uintptr_t BaseOfDlHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
  return reinterpret_cast<uintptr_t>(kp::ModuleFromAddress(map->l_ld));
}

// path names the running program's own file.
bool IsMainProgramFile(const std::string& path) {
  std::string main;
  struct stat a, b;
  return kp::win32::ModulePath(reinterpret_cast<HMODULE>(kp::win32::MainProgramBase()), main) &&
         stat(path.c_str(), &a) == 0 && stat(main.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes one more dlopen reference on a loaded module.
bool AddReference(HMODULE h, int extraFlags) {
  std::string path;
  if (!kp::win32::ModulePath(h, path)) return false;
  const uintptr_t base = ModuleBase(h);
  void* handle = dlopen(base == kp::win32::MainProgramBase() ? nullptr : path.c_str(),
                        RTLD_NOW | RTLD_NOLOAD | extraFlags);
  if (!handle) return false;
  if (extraFlags & RTLD_NODELETE)
    dlclose(handle);  // pinned: the reference itself is not kept
  else
    kp::win32::AddLoadReference(base, handle);
  return true;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) try {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(kp::win32::MainProgramBase());
  HMODULE h = kp::win32::FindModuleByName(lpModuleName);
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) try {
  if (!phModule) return kp::FailWith(ERROR_INVALID_PARAMETER);
  *phModule = nullptr;
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if ((dwFlags & ~kKnown) || ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                              (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  HMODULE h = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
                  ? kp::ModuleFromAddress(lpModuleName)
                  : GetModuleHandleW(lpModuleName);
  if (!h) return kp::FailWith(ERROR_MOD_NOT_FOUND);
  if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) &&
      !AddReference(h, (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0))
    return kp::FailWith(ERROR_MOD_NOT_FOUND);
  *phModule = h;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) try {
  std::string path;
  if (!kp::win32::ModulePath(hModule, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename && nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text = kp::Utf8ToUtf16Lossy(path);
  if (text.size() < nSize) {
    std::memcpy(lpFilename, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(text.size());
  }
  if (nSize) {
    std::memcpy(lpFilename, text.data(), (nSize - 1) * sizeof(char16_t));
    lpFilename[nSize - 1] = 0;
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
} KP_WIN32_CATCH_RETURN(0)

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) try {
  (void)dwFlags;
  if (!lpLibFileName || !*lpLibFileName || hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view name(lpLibFileName);
  std::string path;
  // A bare file name takes the loader's search; anything with a folder is a path text.
  if (name.find_first_of(u"\\/:") == std::u16string_view::npos) {
    if (!kp::Utf16ToUtf8(name, path)) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
  } else if (const DWORD err = kp::MapWindowsPath(name, path); err != ERROR_SUCCESS) {
    SetLastError(err);
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlopen refuses a position-independent program; the running one is loaded already.
  if (!handle && IsMainProgramFile(path)) handle = dlopen(nullptr, RTLD_NOW);
  if (!handle) {
    struct stat st;
    const bool exists = path.find('/') != std::string::npos && stat(path.c_str(), &st) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const uintptr_t base = BaseOfDlHandle(handle);
  if (!base) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  kp::win32::AddLoadReference(base, handle);
  return reinterpret_cast<HMODULE>(base);
} KP_WIN32_CATCH_RETURN(nullptr)

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) try {
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {  // no ordinals on ELF
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::string path;
  if (!kp::win32::ModulePath(hModule, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const bool main = ModuleBase(hModule) == kp::win32::MainProgramBase();
  void* handle = dlopen(main ? nullptr : path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, lpProcName);
  // dlsym searches dependencies too; only the module's own definitions count.
  if (symbol && ModuleBase(kp::ModuleFromAddress(symbol)) != ModuleBase(hModule)) symbol = nullptr;
  dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
} KP_WIN32_CATCH_RETURN(nullptr)

BOOL FreeLibrary(HMODULE hLibModule) try {
  if (!hLibModule) return kp::FailWith(ERROR_INVALID_HANDLE);
  bool known = false;
  void* handle = kp::win32::TakeLoadReference(ModuleBase(hLibModule), known);
  if (!known) return kp::FailWith(ERROR_INVALID_HANDLE);
  if (handle) dlclose(handle);  // outside every lock: it runs the module's destructors
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  return hLibModule ? TRUE : kp::FailWith(ERROR_INVALID_HANDLE);
}
