#include <platform/com/comguard.h>
#include <platform/com/guidtext.h>

#include <platform/com/taskmem.h>

namespace {

constexpr int kGuidChars = 38;

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool ReadHex(const char16_t* s, int digits, uint32_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(s[i]);
    if (v < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

void WriteHex(char16_t* s, uint32_t v, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[i] = kDigits[v & 0xF];
}

HRESULT Parse(LPCOLESTR text, GUID* out, HRESULT bad) {
  if (!out) return E_INVALIDARG;
  *out = GUID{};
  if (!text) return S_OK;
  GUID g{};
  if (!kp::com::ParseGuidText(text, g)) return bad;
  *out = g;
  return S_OK;
}

HRESULT ToTaskText(REFGUID g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(g, *out, kGuidChars + 1);
  return S_OK;
}

}  // namespace

namespace kp::com {
bool ParseGuidText(const char16_t* s, GUID& out) {
  if (!s || s[0] != u'{') return false;
  for (int i = 1; i < kGuidChars; ++i)
    if (s[i] == 0) return false;
  if (s[37] != u'}' || s[38] != 0) return false;
  if (s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-') return false;
  uint32_t d1, d2, d3, b;
  if (!ReadHex(s + 1, 8, d1) || !ReadHex(s + 10, 4, d2) || !ReadHex(s + 15, 4, d3)) return false;
  GUID g{d1, static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {}};
  static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s + kBytePos[i], 2, b)) return false;
    g.Data4[i] = static_cast<uint8_t>(b);
  }
  out = g;
  return true;
}
}  // namespace kp::com

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) try {
  return Parse(lpsz, pclsid, CO_E_CLASSSTRING);
} KP_COM_CATCH_RETURN()
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) try { return Parse(lpsz, lpiid, E_INVALIDARG); } KP_COM_CATCH_RETURN()
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) try {
  return ToTaskText(rclsid, lplpsz);
} KP_COM_CATCH_RETURN()
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) try { return ToTaskText(riid, lplpsz); } KP_COM_CATCH_RETURN()

int StringFromGUID2(REFGUID g, LPOLESTR s, int cchMax) {
  if (!s || cchMax < kGuidChars + 1) return 0;
  s[0] = u'{';
  WriteHex(s + 1, g.Data1, 8);
  s[9] = u'-';
  WriteHex(s + 10, g.Data2, 4);
  s[14] = u'-';
  WriteHex(s + 15, g.Data3, 4);
  s[19] = u'-';
  WriteHex(s + 20, g.Data4[0], 2);
  WriteHex(s + 22, g.Data4[1], 2);
  s[24] = u'-';
  for (int i = 0; i < 6; ++i) WriteHex(s + 25 + 2 * i, g.Data4[2 + i], 2);
  s[37] = u'}';
  s[38] = 0;
  return kGuidChars + 1;
}
