// LoadTypeLib and friends: find the description (module resource or plain file) and parse it.
#include <platform/com/comguard.h>
#include <platform/com/typelib.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/format.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>

#include "reg_util.h"
#include "typelib_objects.h"

namespace {

// "lib.so\2": the module path and the resource index.
void SplitResourceIndex(std::u16string_view path, std::u16string& file, WORD& index) {
  file.assign(path);
  index = 1;
  const size_t cut = path.find_last_of(u'\\');
  if (cut == std::u16string_view::npos || cut + 1 == path.size() || path.size() - cut > 6) return;
  DWORD n = 0;
  for (char16_t c : path.substr(cut + 1)) {
    if (c < u'0' || c > u'9') return;
    n = n * 10 + static_cast<DWORD>(c - u'0');
  }
  if (n == 0 || n > 0xFFFF) return;
  file.assign(path.substr(0, cut));
  index = static_cast<WORD>(n);
}

bool ReadResource(const std::u16string& file, WORD index, std::string& text) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return false;
  bool ok = false;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(index), u"TYPELIB")) {
    HGLOBAL data = LoadResource(module, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (bytes != nullptr) {
      text.assign(static_cast<const char*>(bytes), SizeofResource(module, res));
      ok = true;
    }
  }
  FreeLibrary(module);
  return ok;
}

bool ReadPlainFile(const std::u16string& file, std::string& text) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (16 << 20);
  if (ok) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) && got == text.size();
  }
  CloseHandle(h);
  return ok;
}

// One hexadecimal part of a version key ("1", "a").
bool ParseHexPart(std::u16string_view text, LONG& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char16_t c : text) {
    const char16_t l = kp::AsciiToLower(c);
    if (l >= u'0' && l <= u'9') value = value * 16 + (l - u'0');
    else if (l >= u'a' && l <= u'f') value = value * 16 + (l - u'a' + 10);
    else return false;
  }
  return true;
}

bool LooksLikeDescription(const std::string& text) {
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return text.compare(i, 1, "#") == 0 || text.compare(i, 7, "library") == 0;
}

}  // namespace

namespace kp::com {
HRESULT CreateTypeLibFromText(std::string_view text, ITypeLib** pptlib, std::u16string* error) {
  if (pptlib == nullptr) return E_INVALIDARG;
  *pptlib = nullptr;
  detail::TlLibrary lib;
  std::u16string message;
  if (!detail::ParseTypeLibText(text, lib, message)) {
    if (error) *error = message;
    return TYPE_E_INVDATAREAD;
  }
  *pptlib = detail::CreateTypeLibObject(std::move(lib));
  return S_OK;
}
}  // namespace kp::com

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) try {
  if (pptlib == nullptr) return E_INVALIDARG;
  *pptlib = nullptr;
  if (szFile == nullptr || *szFile == u'\0') return E_INVALIDARG;
  std::u16string file;
  WORD index = 1;
  SplitResourceIndex(szFile, file, index);
  std::string text;
  if (!ReadResource(file, index, text)) {
    // Not a module of ours (or without that resource): a description file, the whole path.
    const bool isFile = ReadPlainFile(szFile, text) && LooksLikeDescription(text);
    if (!isFile) {
      OutputDebugStringW(kp::Format(u"COM: no type library in \"%s\"\n", szFile).c_str());
      return TYPE_E_CANTLOADLIBRARY;
    }
    file = szFile;
  }
  std::u16string error;
  HRESULT hr = kp::com::CreateTypeLibFromText(text, pptlib, &error);
  if (FAILED(hr)) {
    OutputDebugStringW(kp::Format(u"COM: type library \"%s\": %s\n", szFile, error.c_str()).c_str());
    return hr;
  }
  if (regkind == REGKIND_REGISTER) {
    hr = RegisterTypeLib(*pptlib, szFile, nullptr);
    if (FAILED(hr)) {
      (*pptlib)->Release();
      *pptlib = nullptr;
    }
  }
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

HRESULT QueryPathOfRegTypeLib(REFGUID rguid, USHORT wVerMajor, USHORT wVerMinor, LCID lcid,
                              LPBSTR lpbstrPathName) try {
  using namespace kp::com::detail;
  if (lpbstrPathName == nullptr) return E_INVALIDARG;
  *lpbstrPathName = nullptr;
  const std::u16string libKey = u"TypeLib\\" + GuidText(rguid);
  // The exact version first, then the highest minor version of the same major.
  std::u16string version = kp::Format(u"%x.%x", wVerMajor, wVerMinor);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  LONG best = -1;
  for (DWORD i = 0;; ++i) {
    char16_t name[KP_REG_MAX_KEY_NAME + 1];
    DWORD len = KP_REG_MAX_KEY_NAME + 1;
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string n(name, len);
    const size_t dot = n.find(u'.');
    if (dot == std::u16string::npos) continue;
    LONG ma = 0, mi = 0;
    if (!ParseHexPart(n.substr(0, dot), ma) || ma != wVerMajor) continue;
    if (!ParseHexPart(n.substr(dot + 1), mi) || mi < wVerMinor) continue;
    if (static_cast<LONG>(mi) > best) {
      best = static_cast<LONG>(mi);
      version = n;
    }
  }
  RegCloseKey(key);
  if (best < 0) return TYPE_E_LIBNOTREGISTERED;
  std::u16string path;
  const std::u16string base = libKey + u"\\" + version + u"\\";
  for (LCID candidate : {lcid, static_cast<LCID>(PRIMARYLANGID(lcid)), static_cast<LCID>(0)}) {
    if (ReadRegString(HKEY_CLASSES_ROOT, base + kp::Format(u"%x\\win32", candidate), nullptr, path) ||
        ReadRegString(HKEY_CLASSES_ROOT, base + kp::Format(u"%x\\win64", candidate), nullptr, path))
      break;
  }
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  *lpbstrPathName = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
  return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
} KP_COM_CATCH_RETURN()

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) try {
  if (pptlib == nullptr) return E_INVALIDARG;
  *pptlib = nullptr;
  BSTR path = nullptr;
  HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLibEx(path, REGKIND_NONE, pptlib);
  SysFreeString(path);
  return hr;
} KP_COM_CATCH_RETURN()
