#include "guidtext.h"

namespace kp::wpdsim {

namespace {
constexpr char16_t kHex[] = u"0123456789ABCDEF";

void Hex(std::u16string& s, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) s.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}
}  // namespace

std::u16string GuidToText(const GUID& g) {
  std::u16string s = u"{";
  Hex(s, g.Data1, 8);
  s.push_back(u'-');
  Hex(s, g.Data2, 4);
  s.push_back(u'-');
  Hex(s, g.Data3, 4);
  s.push_back(u'-');
  Hex(s, g.Data4[0], 2);
  Hex(s, g.Data4[1], 2);
  s.push_back(u'-');
  for (int i = 2; i < 8; ++i) Hex(s, g.Data4[i], 2);
  s.push_back(u'}');
  return s;
}

bool TextToGuid(std::u16string_view t, GUID& out) {
  if (t.size() != 38 || t.front() != u'{' || t.back() != u'}') return false;
  uint8_t bytes[16];
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
      if (t[pos] != u'-') return false;
      ++pos;
    }
    int hi = HexValue(t[pos]), lo = HexValue(t[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  out.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
  return true;
}

void GuidToBytes(const GUID& g, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  out[4] = static_cast<uint8_t>(g.Data2);
  out[5] = static_cast<uint8_t>(g.Data2 >> 8);
  out[6] = static_cast<uint8_t>(g.Data3);
  out[7] = static_cast<uint8_t>(g.Data3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

}  // namespace kp::wpdsim
