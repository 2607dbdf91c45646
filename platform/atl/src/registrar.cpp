#include <new>

#include <platform/atl/atlregistrar.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>

#include "registrar_script.h"

namespace kp::atl {
namespace {

HRESULT Report(HRESULT hr, const std::u16string& text, std::u16string* errorText) {
  OutputDebugStringW((u"registrar: " + text + u"\n").c_str());
  if (errorText) *errorText = text;
  return hr;
}

// UTF-16LE with its mark, else UTF-8 with or without one.
bool DecodeScript(const BYTE* data, DWORD size, std::u16string& out) {
  if (size >= 2 && data[0] == 0xff && data[1] == 0xfe) {
    if (size % 2 != 0) return false;
    out.clear();
    for (DWORD i = 2; i < size; i += 2) out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return true;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes, out);
}

}  // namespace

HRESULT RunRegistryScript(std::u16string_view script, bool bRegister, std::span<const RegistryReplacement> replacements,
                          std::u16string* errorText) {
  try {
    reg::Script parsed;
    std::u16string error;
    if (!reg::ParseScript(script, replacements, parsed, error)) return Report(DISP_E_EXCEPTION, error, errorText);
    LONG rc = reg::ApplyScript(parsed, bRegister, error);
    if (rc != ERROR_SUCCESS) return Report(HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), error, errorText);
    if (errorText) errorText->clear();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RunRegistryResource(HMODULE hModule, UINT nResID, bool bRegister,
                            std::span<const RegistryReplacement> replacements, std::u16string* errorText) {
  HRSRC res = FindResourceW(hModule, MAKEINTRESOURCEW(nResID), u"REGISTRY");
  if (!res) return Report(HRESULT_FROM_WIN32(GetLastError()), u"no REGISTRY resource " + Utf8ToUtf16Lossy(std::to_string(nResID)), errorText);
  HGLOBAL data = LoadResource(hModule, res);
  const BYTE* bytes = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  if (!bytes) return Report(HRESULT_FROM_WIN32(GetLastError()), u"REGISTRY resource unreadable", errorText);
  std::u16string script;
  if (!DecodeScript(bytes, SizeofResource(hModule, res), script))
    return Report(DISP_E_EXCEPTION, u"REGISTRY resource is not valid UTF-8 or UTF-16 text", errorText);
  return RunRegistryScript(script, bRegister, replacements, errorText);
}

std::u16string ModulePath(HMODULE hModule) {
  std::u16string buf(260, u'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(hModule, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::u16string DoubleQuotes(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    out.push_back(c);
    if (c == u'\'') out.push_back(c);
  }
  return out;
}

}  // namespace kp::atl
