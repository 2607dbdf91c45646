#include <platform/com/inprocserver.h>

#include <string>
#include <vector>

#include <platform/com/comguard.h>
#include <platform/com/oleauto.h>
#include <platform/com/typelib.h>
#include <platform/win32/format.h>
#include <platform/win32/lasterror.h>

#include "reg_util.h"

namespace kp::com {
namespace {

using detail::GuidText;
using detail::ReadRegString;
using detail::WriteRegString;

struct Entry {
  std::u16string key;
  const char16_t* name;  // NULL: the default value
  std::u16string data;
};

// What registration writes for one class or one ProgID.  It belongs to this module while
// ownerKey's default value is ownerValue (or is missing).
struct Group {
  std::u16string ownerKey;
  std::u16string ownerValue;
  std::vector<Entry> entries;
  std::vector<std::u16string> keys;  // deepest first
};

void AddProgId(std::vector<Group>& groups, const std::u16string& progId, const ServerClass& c,
               const std::u16string& clsid, const char16_t* curVer) {
  Group g{progId + u"\\CLSID", clsid, {}, {}};
  g.entries.push_back({progId, nullptr, c.description});
  g.entries.push_back({progId + u"\\CLSID", nullptr, clsid});
  if (curVer) g.entries.push_back({progId + u"\\CurVer", nullptr, curVer});
  if (curVer) g.keys.push_back(progId + u"\\CurVer");
  g.keys.push_back(progId + u"\\CLSID");
  g.keys.push_back(progId);
  groups.push_back(std::move(g));
}

std::vector<Group> GroupsOf(const ServerRegistration& server, const std::u16string& path) {
  std::vector<Group> groups;
  for (const ServerClass& c : server.classes) {
    const std::u16string clsid = GuidText(*c.clsid);
    const std::u16string key = u"CLSID\\" + clsid;
    Group g{key + u"\\InprocServer32", path, {}, {}};
    g.entries.push_back({key, nullptr, c.description});
    g.entries.push_back({key + u"\\InprocServer32", nullptr, path});
    g.entries.push_back({key + u"\\InprocServer32", u"ThreadingModel", c.threadingModel});
    g.keys.push_back(key + u"\\InprocServer32");
    const struct {
      const char16_t* sub;
      std::u16string data;
    } optional[] = {{u"ProgID", c.progId ? c.progId : u""},
                    {u"VersionIndependentProgID", c.versionIndependentProgId ? c.versionIndependentProgId : u""},
                    {u"TypeLib", c.typeLib ? GuidText(*c.typeLib) : u""}};
    for (const auto& o : optional) {
      if (o.data.empty()) continue;
      g.entries.push_back({key + u"\\" + o.sub, nullptr, o.data});
      g.keys.push_back(key + u"\\" + o.sub);
    }
    g.keys.push_back(key);
    groups.push_back(std::move(g));
    if (c.progId) AddProgId(groups, c.progId, c, clsid, nullptr);
    if (c.versionIndependentProgId) AddProgId(groups, c.versionIndependentProgId, c, clsid, c.progId);
  }
  return groups;
}

std::u16string ModuleFilePath(HMODULE module) {
  std::u16string path(1024, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::u16string TypeLibPath(const std::u16string& module, UINT id) { return module + kp::Format(u"\\%u", id); }

HRESULT FromRegError(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st); }

bool KeyIsEmpty(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  const LSTATUS st = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return st == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

HRESULT RemoveGroup(const Group& g) {
  std::u16string owner;
  if (ReadRegString(HKEY_CLASSES_ROOT, g.ownerKey, nullptr, owner) && owner != g.ownerValue) return S_OK;
  HRESULT result = S_OK;
  for (const Entry& e : g.entries) {
    std::u16string data;
    if (!ReadRegString(HKEY_CLASSES_ROOT, e.key, e.name, data) || data != e.data) continue;
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, e.key.c_str(), 0, KEY_SET_VALUE, &key);
    if (st == ERROR_SUCCESS) {
      st = RegDeleteValueW(key, e.name);
      RegCloseKey(key);
    }
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = FromRegError(st);
  }
  for (const std::u16string& k : g.keys) {
    if (!KeyIsEmpty(k)) continue;
    const LSTATUS st = RegDeleteKeyW(HKEY_CLASSES_ROOT, k.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = FromRegError(st);
  }
  return result;
}

HRESULT RemoveTypeLib(const std::u16string& path) {
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLib(path.c_str(), &lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) {
    lib->Release();
    return hr;
  }
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  lib->Release();
  BSTR registered = nullptr;
  if (FAILED(QueryPathOfRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, &registered))) {
    // Keys without a file's path are what an unregistration killed midway left: nobody's.
    const HRESULT hr = UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
  }
  const bool ours = std::u16string_view(registered, SysStringLen(registered)) == path;
  SysFreeString(registered);
  return ours ? UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind) : S_OK;
}

}  // namespace

HRESULT RegisterServer(HMODULE module, const ServerRegistration& server) try {
  const std::u16string path = ModuleFilePath(module);
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = S_OK;
  try {
    for (const Group& g : GroupsOf(server, path)) {
      for (const Entry& e : g.entries) {
        if (FAILED(hr = FromRegError(WriteRegString(HKEY_CLASSES_ROOT, e.key, e.name, e.data)))) break;
      }
      if (FAILED(hr)) break;
    }
    const size_t cut = path.find_last_of(u'/');
    const std::u16string folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
    for (UINT id : server.typeLibs) {
      if (FAILED(hr)) break;
      const std::u16string libPath = TypeLibPath(path, id);
      ITypeLib* lib = nullptr;
      if (FAILED(hr = LoadTypeLib(libPath.c_str(), &lib))) break;
      hr = RegisterTypeLib(lib, libPath.c_str(), folder.c_str());
      lib->Release();
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) UnregisterServer(module, server);
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT UnregisterServer(HMODULE module, const ServerRegistration& server) try {
  const std::u16string path = ModuleFilePath(module);
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = S_OK;
  try {
    for (UINT id : server.typeLibs) {
      const HRESULT hr = RemoveTypeLib(TypeLibPath(path, id));
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    for (const Group& g : GroupsOf(server, path)) {
      const HRESULT hr = RemoveGroup(g);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return result;
} KP_COM_CATCH_RETURN()

}  // namespace kp::com
