#include "inproc_servers.h"

#include <mutex>
#include <string>
#include <vector>

#include <platform/com/comguard.h>
#include <platform/com/testing/activationtesting.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/format.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>

#include "reg_util.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

struct Server {
  std::u16string path;
  HMODULE module;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;  // may be missing: such a library stays loaded
  int callsInFlight;
};

struct ServerTable {
  std::mutex lock;
  std::vector<Server> servers;
};

ServerTable& Servers() {
  static ServerTable* table = new ServerTable;  // used by static destructors of servers
  return *table;
}

void ReportServerFailure(const std::u16string& what, const std::u16string& path, REFCLSID clsid, DWORD error) {
  OutputDebugStringW(kp::Format(u"COM: %s \"%s\" for class %s (error %u)\n", what.c_str(), path.c_str(),
                                kp::com::detail::GuidText(clsid).c_str(), error)
                         .c_str());
}

// Finds or loads the library of path; the returned entry has one more call in flight.
HRESULT Acquire(ServerTable& t, const std::u16string& path, REFCLSID clsid, Server*& out) {
  for (Server& s : t.servers) {
    if (s.path == path) {
      ++s.callsInFlight;
      out = &s;
      return S_OK;
    }
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    ReportServerFailure(u"cannot load the server library", path, clsid, GetLastError());
    return CO_E_DLLNOTFOUND;
  }
  for (Server& s : t.servers) {
    if (s.module == module) {  // the same library under another path text
      FreeLibrary(module);
      ++s.callsInFlight;
      out = &s;
      return S_OK;
    }
  }
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    ReportServerFailure(u"no DllGetClassObject in the server library", path, clsid, GetLastError());
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  t.servers.push_back({path, module, get, canUnload, 1});
  out = &t.servers.back();
  return S_OK;
}

}  // namespace

namespace kp::com::detail {

HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  const std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
  std::u16string path;
  if (!ReadRegString(HKEY_CLASSES_ROOT, key, nullptr, path) || path.empty()) return REGDB_E_CLASSNOTREG;
  // ThreadingModel is read and accepted whatever it says: every object here is free-threaded.
  std::u16string threadingModel;
  ReadRegString(HKEY_CLASSES_ROOT, key, u"ThreadingModel", threadingModel);

  ServerTable& t = Servers();
  DllGetClassObjectFn get = nullptr;
  HMODULE module = nullptr;
  {
    std::lock_guard guard(t.lock);
    Server* s = nullptr;
    const HRESULT hr = Acquire(t, path, clsid, s);
    if (FAILED(hr)) return hr;
    get = s->getClassObject;
    module = s->module;
  }
  // Outside the lock (the server may activate other classes); the call in flight keeps
  // CoFreeUnusedLibraries from unloading it meanwhile.
  const HRESULT hr = get(clsid, riid, ppv);
  std::lock_guard guard(t.lock);
  for (Server& s : t.servers)
    if (s.module == module) --s.callsInFlight;
  return hr;
}

}  // namespace kp::com::detail

void CoFreeUnusedLibraries() try {
  ServerTable& t = Servers();
  std::vector<HMODULE> unload;
  {
    std::lock_guard guard(t.lock);
    for (auto it = t.servers.begin(); it != t.servers.end();) {
      if (it->callsInFlight == 0 && it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
        unload.push_back(it->module);
        it = t.servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HMODULE m : unload) FreeLibrary(m);
} KP_COM_CATCH_VOID()

void CoFreeUnusedLibrariesEx(DWORD /*dwUnloadDelay*/, DWORD /*dwReserved*/) { CoFreeUnusedLibraries(); }

namespace kp::testing {
size_t LoadedServerCount() {
  ServerTable& t = Servers();
  std::lock_guard guard(t.lock);
  return t.servers.size();
}
}  // namespace kp::testing
