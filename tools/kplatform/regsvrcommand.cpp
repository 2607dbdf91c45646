// kplatform regsvr [/u] MODULE: registers a COM server by calling its entry point, as people
// register COM servers.
#include <cstdio>
#include <string>

#include <platform/com/objbase.h>
#include <platform/win32/format.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>

#include "command.h"
#include "regkeys.h"

namespace kptool {
namespace {

constexpr char kHelp[] =
    "usage: kplatform regsvr [/u] MODULE\n"
    "  Loads the library MODULE (a path, or a file name the loader finds) and calls its\n"
    "  DllRegisterServer, or with /u its DllUnregisterServer, which write its classes into the\n"
    "  registry (HKCR\\CLSID\\{...}\\InprocServer32 naming the library) or remove them.\n"
    "exit codes: 0 done, 1 the library or its entry point failed, 2 usage error\n";

using EntryPoint = HRESULT (*)();

int Usage(const std::string& message) { return Fail("regsvr", message + "\n" + kHelp, kUsage); }

}  // namespace

int RegsvrCommand(const Args& args) {
  bool unregister = false;
  std::string module;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "/?") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    // Options are "/" and one letter; anything longer is the module, a path such as /usr/lib/x.so.
    const bool option = (a.size() == 2 && (a[0] == '/' || a[0] == '-')) || a.empty() || a[0] == '-';
    if (option && (a == "/u" || a == "/U" || a == "-u")) {
      unregister = true;
    } else if (!option && module.empty()) {
      module = a;
    } else {
      return Usage("\"" + a + "\" is not understood");
    }
  }
  if (module.empty()) return Usage("a module is needed");
  std::u16string path;
  if (!kp::Utf8ToUtf16(module, path)) return Usage("\"" + module + "\" is not valid UTF-8");
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  HMODULE library = LoadLibraryW(path.c_str());
  if (!library) return Fail("regsvr", module + ": cannot be loaded: " + MessageText(GetLastError()), kFailed);
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(library, entry));
  if (!call) {
    FreeLibrary(library);
    return Fail("regsvr", module + ": has no " + entry + " (it is not a COM server)", kFailed);
  }
  const HRESULT hr = call();
  FreeLibrary(library);
  const std::string result = kp::Utf16ToUtf8Lossy(kp::Format(u"0x%08X", static_cast<DWORD>(hr))) + " " +
                             MessageText(static_cast<DWORD>(hr));
  if (FAILED(hr)) return Fail("regsvr", std::string(entry) + " in " + module + " failed: " + result, kFailed);
  std::printf("%s in %s succeeded: %s\n", entry, module.c_str(), result.c_str());
  return kOk;
}

}  // namespace kptool
