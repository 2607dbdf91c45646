// Test-only stand-ins for the data-half calls the runtime uses (GUID texts, task memory,
// BSTR), until both halves are in one tree.
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/com/comtypes.h>

namespace {
constexpr char16_t kHex[] = u"0123456789ABCDEF";
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

INT StringFromGUID2(REFGUID g, LPOLESTR out, INT cchMax) {
  if (out == nullptr || cchMax < 39) return 0;
  BYTE b[16];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(g.Data1 >> (24 - 8 * i));
  b[4] = static_cast<BYTE>(g.Data2 >> 8), b[5] = static_cast<BYTE>(g.Data2);
  b[6] = static_cast<BYTE>(g.Data3 >> 8), b[7] = static_cast<BYTE>(g.Data3);
  std::memcpy(b + 8, g.Data4, 8);
  int n = 0;
  out[n++] = u'{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = u'-';
    out[n++] = kHex[b[i] >> 4];
    out[n++] = kHex[b[i] & 15];
  }
  out[n++] = u'}';
  out[n++] = u'\0';
  return n;
}

HRESULT CLSIDFromString(LPCOLESTR s, LPCLSID out) {
  if (s == nullptr || out == nullptr) return E_INVALIDARG;
  if (std::char_traits<char16_t>::length(s) != 38 || s[0] != u'{' || s[37] != u'}') return CO_E_CLASSSTRING;
  BYTE b[16];
  int k = 0;
  for (int i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != u'-') return CO_E_CLASSSTRING;
      continue;
    }
    const int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
    b[k++] = static_cast<BYTE>(hi * 16 + lo);
    ++i;
  }
  out->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  out->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  auto* block = static_cast<char*>(std::calloc(1, 4 + (len + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = len * sizeof(OLECHAR);
  std::memcpy(block, &bytes, 4);
  BSTR s = reinterpret_cast<BSTR>(block + 4);
  if (text) std::memcpy(s, text, len * sizeof(OLECHAR));
  return s;
}
BSTR SysAllocString(const OLECHAR* text) {
  return text ? SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text))) : nullptr;
}
void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<char*>(s) - 4);
}
