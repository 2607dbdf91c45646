// Number bodies for the formatter: std::to_chars underneath, no locale.
#include "format_conversion.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace kp::fmt {
namespace {

bool IsUpper(char conv) { return conv >= 'A' && conv <= 'Z'; }

void ToUpper(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

// Appends `value` with to_chars, growing until it fits (fixed notation of 1e308 with a long
// precision needs several hundred characters).
template <class... Opt>
void AppendChars(std::string& out, double value, Opt... opt) {
  size_t start = out.size();
  size_t room = 64;
  for (;;) {
    out.resize(start + room);
    auto r = std::to_chars(out.data() + start, out.data() + out.size(), value, opt...);
    if (r.ec == std::errc()) {
      out.resize(static_cast<size_t>(r.ptr - out.data()));
      return;
    }
    room *= 4;
  }
}

// "1.5e+03" -> 3
int ExponentOf(std::string_view sci) {
  size_t e = sci.find('e');
  int x = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), x);
  return x;
}

// Puts a '.' before the exponent letter (or at the end) when the body has none; for '#'.
void ForcePoint(std::string& s, char expLetter) {
  if (s.find('.') != std::string::npos) return;
  size_t at = expLetter ? s.find(expLetter) : std::string::npos;
  s.insert(at == std::string::npos ? s.size() : at, 1, '.');
}

const char* NanText(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  bool quiet = (bits >> 51) & 1;
  uint64_t payload = bits & ((uint64_t{1} << 51) - 1);
  if (!quiet) return "nan(snan)";
  // The indeterminate value (what 0/0 gives) is the negative quiet NaN without payload.
  if (std::signbit(v) && payload == 0) return "nan(ind)";
  return "nan";
}

// %#g: like %g but trailing zeros stay and the point is always there.
void AltGeneral(std::string& s, double a, int p) {
  AppendChars(s, a, std::chars_format::scientific, p - 1);
  int x = ExponentOf(s);
  if (x >= -4 && x < p) {
    s.clear();
    AppendChars(s, a, std::chars_format::fixed, p - 1 - x);
    ForcePoint(s, 0);
  } else {
    ForcePoint(s, 'e');
  }
}

}  // namespace

NumberText RenderInteger(const ConvSpec& cs, uint64_t magnitude, bool negative, std::string& scratch) {
  NumberText t;
  int base = cs.conv == 'o' ? 8 : (cs.conv == 'x' || cs.conv == 'X') ? 16 : 10;
  char digits[24];
  size_t n = 0;
  if (!(cs.precision == 0 && magnitude == 0))
    n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
  size_t zeros = cs.precision > 0 && static_cast<size_t>(cs.precision) > n ? cs.precision - n : 0;
  if (cs.alt && cs.conv == 'o' && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  scratch.assign(zeros, '0');
  scratch.append(digits, n);
  if (cs.conv == 'X') ToUpper(scratch);
  if (cs.alt && magnitude != 0 && (cs.conv == 'x' || cs.conv == 'X'))
    t.prefix = cs.conv == 'x' ? "0x" : "0X";
  if (cs.conv == 'd' || cs.conv == 'i') t.sign = negative ? '-' : cs.plus ? '+' : cs.space ? ' ' : 0;
  t.body = scratch;
  t.zeroPads = cs.precision < 0;
  return t;
}

NumberText RenderFloat(const ConvSpec& cs, double value, std::string& scratch) {
  NumberText t;
  t.sign = std::signbit(value) ? '-' : cs.plus ? '+' : cs.space ? ' ' : 0;
  scratch.clear();
  char conv = static_cast<char>(IsUpper(cs.conv) ? cs.conv + 32 : cs.conv);
  if (!std::isfinite(value)) {
    scratch = std::isinf(value) ? "inf" : NanText(value);
    t.zeroPads = false;
  } else {
    double a = std::fabs(value);
    int p = cs.precision;
    switch (conv) {
      case 'f':
        AppendChars(scratch, a, std::chars_format::fixed, p < 0 ? 6 : p);
        if (cs.alt) ForcePoint(scratch, 0);
        break;
      case 'e':
        AppendChars(scratch, a, std::chars_format::scientific, p < 0 ? 6 : p);
        if (cs.alt) ForcePoint(scratch, 'e');
        break;
      case 'g':
        p = p < 0 ? 6 : std::max(p, 1);
        if (cs.alt)
          AltGeneral(scratch, a, p);
        else
          AppendChars(scratch, a, std::chars_format::general, p);
        break;
      default:  // 'a': all 13 hex digits of a double unless a precision is given
        AppendChars(scratch, a, std::chars_format::hex, p < 0 ? 13 : p);
        if (cs.alt) ForcePoint(scratch, 'p');
        t.prefix = IsUpper(cs.conv) ? "0X" : "0x";
        break;
    }
  }
  if (IsUpper(cs.conv)) ToUpper(scratch);
  t.body = scratch;
  return t;
}

NumberText RenderPointer(uint64_t value, std::string& scratch) {
  scratch.assign(16, '0');
  for (int i = 15; i >= 0 && value != 0; --i, value >>= 4) scratch[i] = "0123456789ABCDEF"[value & 15];
  NumberText t;
  t.body = scratch;
  return t;
}

}  // namespace kp::fmt
