#include <cstring>
#include <string_view>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "module_registry.h"
#include "resource_lookup.h"

namespace kp::win32 {
namespace {

// A resource type or name as the caller gave it: an id, or a text ("#123" is an id).
struct Key {
  bool isId = false;
  WORD id = 0;
  std::u16string_view text;
};

Key KeyOf(LPCWSTR p) {
  Key k;
  if (IS_INTRESOURCE(p)) {
    k.isId = true;
    k.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p));
    return k;
  }
  k.text = p;
  if (k.text.size() > 1 && k.text[0] == u'#') {
    DWORD v = 0;
    for (char16_t c : k.text.substr(1)) {
      if (c < u'0' || c > u'9' || v > 0xFFFF) return k;
      v = v * 10 + (c - u'0');
    }
    if (v <= 0xFFFF) {
      k.isId = true;
      k.id = static_cast<WORD>(v);
    }
  }
  return k;
}

bool Matches(const Key& k, const char16_t* text, WORD id) {
  if (k.isId) return !text && id == k.id;
  return text && EqualsNoCase(k.text, text);
}

bool AnyLanguage(WORD lang) {
  return lang == 0 || lang == LANG_USER_DEFAULT || lang == LANG_SYSTEM_DEFAULT;
}

// Preference among languages when any will do: neutral, then US English, then the first.
int LanguageRank(WORD lang) {
  if (PRIMARYLANGID(lang) == LANG_NEUTRAL) return 0;
  if (lang == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) return 1;
  return 2;
}

}  // namespace

const ResourceDef* LookupResource(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                                  DWORD& error) {
  if (!type || !name) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  bool known = false;
  const auto defs = ModuleResources(module, known);
  if (!known && !IsKnownModule(module)) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  const Key t = KeyOf(type);
  const Key n = KeyOf(name);
  bool typeFound = false, nameFound = false;
  const ResourceDef* best = nullptr;
  for (const ResourceDef* d : defs) {
    if (!Matches(t, d->typeText, d->typeId)) continue;
    typeFound = true;
    if (!Matches(n, d->nameText, d->nameId)) continue;
    nameFound = true;
    if (AnyLanguage(language)) {
      if (!best || LanguageRank(d->language) < LanguageRank(best->language)) best = d;
    } else if (d->language == language) {
      return d;
    }
  }
  error = best ? ERROR_SUCCESS
               : nameFound ? ERROR_RESOURCE_LANG_NOT_FOUND
               : typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND
                           : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return best;
}

bool IsResourceOf(HMODULE module, const ResourceDef* def) {
  bool known = false;
  for (const ResourceDef* d : ModuleResources(module, known))
    if (d == def) return true;
  return false;
}

bool StringTableEntry(const ResourceDef* block, UINT index, std::u16string_view& text) {
  if (!block || index > 15) return false;
  const BYTE* p = block->data;
  size_t left = block->size;
  for (UINT i = 0;; ++i) {
    WORD length = 0;
    if (left < sizeof length) return false;
    std::memcpy(&length, p, sizeof length);
    p += sizeof length;
    left -= sizeof length;
    if (left < size_t(length) * sizeof(char16_t)) return false;
    if (i == index) {
      if (length == 0) return false;
      // Blocks are built 2-aligned inside 4-aligned arrays, so the cast is sound.
      text = std::u16string_view(reinterpret_cast<const char16_t*>(p), length);
      return true;
    }
    p += size_t(length) * sizeof(char16_t);
    left -= size_t(length) * sizeof(char16_t);
  }
}

}  // namespace kp::win32

using kp::win32::IsResourceOf;
using kp::win32::LookupResource;

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) try {
  DWORD error = 0;
  const kp::ResourceDef* d = LookupResource(hModule, lpType, lpName, wLanguage, error);
  if (!d) SetLastError(error);
  return reinterpret_cast<HRSRC>(const_cast<kp::ResourceDef*>(d));
} KP_WIN32_CATCH_RETURN(nullptr)

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) try {
  return FindResourceExW(hModule, lpType, lpName, 0);
} KP_WIN32_CATCH_RETURN(nullptr)

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) try {
  const auto* d = reinterpret_cast<const kp::ResourceDef*>(hResInfo);
  if (!d || !IsResourceOf(hModule, d)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // An empty resource still loads: a pointer that must not be read.
  static const BYTE kEmpty = 0;
  return const_cast<BYTE*>(d->size ? d->data : &kEmpty);
} KP_WIN32_CATCH_RETURN(nullptr)

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) try {
  const auto* d = reinterpret_cast<const kp::ResourceDef*>(hResInfo);
  if (!d || !IsResourceOf(hModule, d)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return d->size;
} KP_WIN32_CATCH_RETURN(0)

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

BOOL FreeResource(HGLOBAL) { return FALSE; }  // as on the platform: nothing to free

INT LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, INT cchBufferMax) try {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchBufferMax > 0) lpBuffer[0] = 0;
  std::u16string_view text;
  DWORD error = 0;
  const kp::ResourceDef* d = LookupResource(
      hInstance, RT_STRING, MAKEINTRESOURCEW((uID >> 4) + 1), 0, error);
  if (!kp::win32::StringTableEntry(d, uID & 15, text)) {
    SetLastError(d ? ERROR_RESOURCE_NAME_NOT_FOUND : error);
    return 0;
  }
  if (cchBufferMax == 0) {
    const char16_t* p = text.data();
    std::memcpy(lpBuffer, &p, sizeof p);  // lpBuffer really is a pointer to a pointer
    return static_cast<INT>(text.size());
  }
  const size_t n = text.size() < size_t(cchBufferMax - 1) ? text.size() : size_t(cchBufferMax - 1);
  std::memcpy(lpBuffer, text.data(), n * sizeof(char16_t));
  lpBuffer[n] = 0;
  return static_cast<INT>(n);
} KP_WIN32_CATCH_RETURN(0)
