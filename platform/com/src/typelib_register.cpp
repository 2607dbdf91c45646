// RegisterTypeLib / UnRegisterTypeLib over any ITypeLib.
#include <platform/com/comguard.h>
#include <vector>

#include <platform/com/typelib.h>
#include <platform/win32/format.h>
#include <platform/win32/textutil.h>

#include "reg_util.h"

namespace {

using kp::com::detail::GuidText;
using kp::com::detail::WriteRegString;

constexpr GUID kProxyOleAutomation = kp::com::MakeGuid("00020424-0000-0000-C000-000000000046");
constexpr GUID kProxyDispatch = kp::com::MakeGuid("00020420-0000-0000-C000-000000000046");

std::u16string VersionText(WORD major, WORD minor) { return kp::Format(u"%x.%x", major, minor); }

// A type registered under HKCR\Interface: dispinterfaces and automation-compatible interfaces.
bool IsRegisteredInterface(const TYPEATTR& a) {
  return a.typekind == TKIND_DISPATCH ||
         (a.typekind == TKIND_INTERFACE && (a.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0);
}

HRESULT FromRegError(LSTATUS st) { return st == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : TYPE_E_REGISTRYACCESS; }

// Calls fn(attr, name) for each interface the library registers.
template <class Fn>
HRESULT ForEachRegisteredInterface(ITypeLib* lib, Fn fn) {
  const UINT count = lib->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &info))) continue;
    TYPEATTR* attr = nullptr;
    HRESULT hr = S_OK;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      if (IsRegisteredInterface(*attr)) {
        BSTR name = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        hr = fn(*attr, std::u16string(name ? name : u""));
        SysFreeString(name);
      }
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::u16string FolderOf(std::u16string_view path) {
  const size_t cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, cut));
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) try {
  if (ptlib == nullptr || szFullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const TLIBATTR la = *attr;
  ptlib->ReleaseTLibAttr(attr);

  BSTR name = nullptr, doc = nullptr;
  ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  const std::u16string title = doc && *doc ? doc : name ? name : u"";
  SysFreeString(name);
  SysFreeString(doc);

  const std::u16string libid = GuidText(la.guid);
  const std::u16string key = u"TypeLib\\" + libid + u"\\" + VersionText(la.wMajorVerNum, la.wMinorVerNum);
  const char16_t* sys = la.syskind == SYS_WIN64 ? u"win64" : u"win32";
  LSTATUS st = WriteRegString(HKEY_CLASSES_ROOT, key, nullptr, title);
  if (st == ERROR_SUCCESS)
    st = WriteRegString(HKEY_CLASSES_ROOT, key + kp::Format(u"\\%x\\%s", la.lcid, sys), nullptr, szFullPath);
  if (st == ERROR_SUCCESS)
    st = WriteRegString(HKEY_CLASSES_ROOT, key + u"\\FLAGS", nullptr, kp::Format(u"%u", la.wLibFlags));
  if (st == ERROR_SUCCESS)
    st = WriteRegString(HKEY_CLASSES_ROOT, key + u"\\HELPDIR", nullptr,
                        szHelpDir ? std::u16string(szHelpDir) : FolderOf(szFullPath));
  if (st != ERROR_SUCCESS) return FromRegError(st);

  const std::u16string version = VersionText(la.wMajorVerNum, la.wMinorVerNum);
  return ForEachRegisteredInterface(ptlib, [&](const TYPEATTR& a, const std::u16string& itfName) -> HRESULT {
    const std::u16string itf = u"Interface\\" + GuidText(a.guid);
    const std::u16string proxy = GuidText(a.typekind == TKIND_DISPATCH && !(a.wTypeFlags & TYPEFLAG_FDUAL)
                                              ? kProxyDispatch
                                              : kProxyOleAutomation);
    LSTATUS s = WriteRegString(HKEY_CLASSES_ROOT, itf, nullptr, itfName);
    if (s == ERROR_SUCCESS) s = WriteRegString(HKEY_CLASSES_ROOT, itf + u"\\ProxyStubClsid", nullptr, proxy);
    if (s == ERROR_SUCCESS) s = WriteRegString(HKEY_CLASSES_ROOT, itf + u"\\ProxyStubClsid32", nullptr, proxy);
    if (s == ERROR_SUCCESS) s = WriteRegString(HKEY_CLASSES_ROOT, itf + u"\\TypeLib", nullptr, libid);
    if (s == ERROR_SUCCESS) s = WriteRegString(HKEY_CLASSES_ROOT, itf + u"\\TypeLib", u"Version", version);
    return s == ERROR_SUCCESS ? S_OK : FromRegError(s);
  });
} KP_COM_CATCH_RETURN()

namespace {

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::u16string> Subkeys(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[KP_REG_MAX_KEY_NAME + 1];
    DWORD len = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  RegCloseKey(k);
  return names;
}

bool IsEmptyKey(const std::u16string& path) { return KeyExists(path) && Subkeys(path).empty(); }

// A version key that holds nothing but FLAGS and HELPDIR: no locale is registered in it.
bool HoldsNoLocale(const std::u16string& path) {
  if (!KeyExists(path)) return false;
  for (const std::u16string& n : Subkeys(path))
    if (!kp::EqualsNoCase(n, u"FLAGS") && !kp::EqualsNoCase(n, u"HELPDIR")) return false;
  return true;
}

bool Gone(LSTATUS st) { return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND; }

}  // namespace

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) try {
  using kp::com::detail::ReadRegString;
  const std::u16string libid = GuidText(libID);
  const std::u16string libKey = u"TypeLib\\" + libid;
  const std::u16string key = libKey + u"\\" + VersionText(wVerMajor, wVerMinor);
  const std::u16string lcidKey = key + kp::Format(u"\\%x", lcid);
  const std::u16string pathKey = lcidKey + (syskind == SYS_WIN64 ? u"\\win64" : u"\\win32");
  std::u16string path;
  // A process killed while unregistering leaves the keys below without the file's path (its
  // interfaces went first): what is left of them goes now.
  const bool registered = ReadRegString(HKEY_CLASSES_ROOT, pathKey, nullptr, path);
  if (!registered && !IsEmptyKey(lcidKey) && !HoldsNoLocale(key) && !IsEmptyKey(libKey)) return TYPE_E_REGISTRYACCESS;

  // The interfaces come from the library itself (without its file, from the registry); those
  // registered for another library stay.
  const auto removeIfOurs = [&](const std::u16string& itf) {
    std::u16string owner;
    if (ReadRegString(HKEY_CLASSES_ROOT, itf + u"\\TypeLib", nullptr, owner) && kp::EqualsNoCase(owner, libid))
      RegDeleteTreeW(HKEY_CLASSES_ROOT, itf.c_str());
  };
  ITypeLib* lib = nullptr;
  if (registered && SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
    ForEachRegisteredInterface(lib, [&](const TYPEATTR& a, const std::u16string&) -> HRESULT {
      removeIfOurs(u"Interface\\" + GuidText(a.guid));
      return S_OK;
    });
    lib->Release();
  } else if (!registered) {
    for (const std::u16string& itf : Subkeys(u"Interface")) removeIfOurs(u"Interface\\" + itf);
  }

  LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, pathKey.c_str());
  if (Gone(st) && IsEmptyKey(lcidKey)) st = RegDeleteKeyW(HKEY_CLASSES_ROOT, lcidKey.c_str());
  // The version key goes when only FLAGS and HELPDIR are left; the library key when empty.
  if (Gone(st) && HoldsNoLocale(key)) st = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  if (Gone(st) && IsEmptyKey(libKey)) st = RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
  if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return FromRegError(st);
  return S_OK;
} KP_COM_CATCH_RETURN()
