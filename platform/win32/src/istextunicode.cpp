// The encoding guess.  Each test reads the bytes as 16-bit units, little-endian for the
// plain tests and big-endian for the REVERSE ones:
//   SIGNATURE      the first unit is the byte-order mark U+FEFF;
//   ASCII16        every unit is U+0001..U+00FF (zero-extended 8-bit text);
//   STATISTICS     at least two units, at least half of them share one high byte, that byte
//                  is a control value other than TAB, LF and CR (U+0000..U+1FFF are the
//                  alphabetic scripts; ANSI text rarely holds such bytes), and the low bytes
//                  are not dominated by such a value too (which would make it ambiguous);
//   CONTROLS       a unit is CR, LF, TAB, SPACE or IDEOGRAPHIC SPACE;
//   ILLEGAL_CHARS  a unit is U+0000, U+FFFF, a byte-order mark after the first unit, or CR LF
//                  packed into one unit (0x0A0D);
//   ODD_LENGTH     the byte count is odd: such a buffer is never UTF-16;
//   NULL_BYTES     some byte is zero (text in an 8-bit page has none).
// Verdict: an odd length or illegal characters say no; then a signature decides; then the
// side with more tests holding wins, little-endian on a tie.
#include <algorithm>
#include <bit>
#include <cstring>

#include <platform/win32/callguard.h>
#include <platform/win32/codepage.h>

namespace {

struct Units {
  const unsigned char* bytes;
  size_t count;
  bool reverse;
  char16_t operator[](size_t i) const {
    const unsigned a = bytes[2 * i], b = bytes[2 * i + 1];
    return static_cast<char16_t>(reverse ? (a << 8) | b : (b << 8) | a);
  }
};

bool Signature(const Units& u) { return u.count > 0 && u[0] == 0xFEFF; }

bool Ascii16(const Units& u) {
  if (u.count == 0) return false;
  for (size_t i = 0; i < u.count; ++i)
    if (u[i] == 0 || u[i] > 0xFF) return false;
  return true;
}

// The most frequent value of the high (or low) bytes and how often it occurs.
void Dominant(const Units& u, bool high, unsigned& value, size_t& times) {
  size_t counts[256] = {};
  for (size_t i = 0; i < u.count; ++i) ++counts[high ? u[i] >> 8 : u[i] & 0xFF];
  value = static_cast<unsigned>(std::max_element(counts, counts + 256) - counts);
  times = counts[value];
}

bool ControlByte(unsigned b) { return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D; }

bool Statistics(const Units& u) {
  if (u.count < 2) return false;
  unsigned hv, lv;
  size_t ht, lt;
  Dominant(u, true, hv, ht);
  Dominant(u, false, lv, lt);
  return 2 * ht >= u.count && ControlByte(hv) && !(2 * lt >= u.count && ControlByte(lv));
}

bool Controls(const Units& u) {
  for (size_t i = 0; i < u.count; ++i) {
    const char16_t c = u[i];
    if (c == 0x0D || c == 0x0A || c == 0x09 || c == 0x20 || c == 0x3000) return true;
  }
  return false;
}

bool Illegal(const Units& u) {
  for (size_t i = 0; i < u.count; ++i) {
    const char16_t c = u[i];
    if (c == 0 || c == 0xFFFF || c == 0x0A0D || (c == 0xFEFF && i > 0)) return true;
  }
  return false;
}

// The four plain tests on one byte order, as the bits of the little-endian names.
int Tests(const Units& u, int wanted) {
  int held = 0;
  if ((wanted & IS_TEXT_UNICODE_ASCII16) && Ascii16(u)) held |= IS_TEXT_UNICODE_ASCII16;
  if ((wanted & IS_TEXT_UNICODE_STATISTICS) && Statistics(u)) held |= IS_TEXT_UNICODE_STATISTICS;
  if ((wanted & IS_TEXT_UNICODE_CONTROLS) && Controls(u)) held |= IS_TEXT_UNICODE_CONTROLS;
  if ((wanted & IS_TEXT_UNICODE_SIGNATURE) && Signature(u)) held |= IS_TEXT_UNICODE_SIGNATURE;
  return held;
}

}  // namespace

BOOL IsTextUnicode(const void* lpv, int iSize, int* lpiResult) try {
  const int wanted = lpiResult ? *lpiResult : 0xFFFF;
  int held = 0;
  if (lpv && iSize > 0) {
    const auto* bytes = static_cast<const unsigned char*>(lpv);
    const size_t size = static_cast<size_t>(iSize);
    const bool odd = size % 2 != 0;
    if (odd && (wanted & IS_TEXT_UNICODE_ODD_LENGTH)) held |= IS_TEXT_UNICODE_ODD_LENGTH;
    if ((wanted & IS_TEXT_UNICODE_NULL_BYTES) && std::memchr(bytes, 0, size)) held |= IS_TEXT_UNICODE_NULL_BYTES;
    if (!odd) {
      const Units le{bytes, size / 2, false};
      const Units be{bytes, size / 2, true};
      held |= Tests(le, wanted & IS_TEXT_UNICODE_UNICODE_MASK);
      held |= Tests(be, (wanted & IS_TEXT_UNICODE_REVERSE_MASK) >> 4) << 4;
      if ((wanted & IS_TEXT_UNICODE_ILLEGAL_CHARS) && Illegal(le)) held |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
    }
  }
  if (lpiResult) *lpiResult = held;

  if (iSize <= 0 || iSize % 2 != 0 || (held & IS_TEXT_UNICODE_ILLEGAL_CHARS)) return FALSE;
  const int forward = held & IS_TEXT_UNICODE_UNICODE_MASK;
  const int reverse = held & IS_TEXT_UNICODE_REVERSE_MASK;
  if (!(wanted & IS_TEXT_UNICODE_UNICODE_MASK)) return reverse != 0;
  if (forward & IS_TEXT_UNICODE_SIGNATURE) return TRUE;
  if (reverse & IS_TEXT_UNICODE_REVERSE_SIGNATURE) return FALSE;
  return forward != 0 && std::popcount(static_cast<unsigned>(forward)) >= std::popcount(static_cast<unsigned>(reverse));
} KP_WIN32_CATCH_RETURN(FALSE)
