// The platform's COM server libraries as a host finds them: registered into the test's
// registry by their own DllRegisterServer, as an installer registers them, so that code which
// links none of them creates their classes by class id.  Call it after the temporary state
// root is set up (TempStateRoot::SetUp).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

// The library of a platform stand-in ("zhost", "msxml", "wpd"): <build>/lib/libkp_<name>.so,
// beside the folder of the test program.
inline std::string PlatformModulePath(const std::string& name) {
  const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return (build / "lib" / ("libkp_" + name + ".so")).string();
}

// Loads the library at `path` and calls its entry point `entry` ("DllRegisterServer", ...):
// its HRESULT, or the failure to load or find it as an HRESULT.
inline HRESULT CallServerEntry(const std::string& path, const char* entry) {
  HMODULE module = LoadLibraryW(kp::Utf8ToUtf16Lossy(path).c_str());
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  using Entry = HRESULT (*)();
  auto call = reinterpret_cast<Entry>(GetProcAddress(module, entry));
  const HRESULT hr = call ? call() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  return hr;
}

// Registers each named platform library; S_OK, or the first failure.
inline HRESULT RegisterPlatformModules(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const HRESULT hr = CallServerEntry(PlatformModulePath(name), "DllRegisterServer");
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
