// One parsed conversion of a format text, and the number renderers the formatter shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kp::fmt {

enum class Length : uint8_t { kNone, kHH, kH, kL, kLL, kI64, kI32, kI, kZ, kJ, kT, kLongDouble, kW };

struct ConvSpec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool alt = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::kNone;
  char conv = 0;
};

// A number before padding: sign, prefix and body in ASCII.  `body` points into the scratch
// string the renderer was given.
struct NumberText {
  char sign = 0;
  std::string_view prefix;
  std::string_view body;
  bool zeroPads = true;  // whether the 0 flag pads it (not with a precision, inf or nan)
};

// d i u x X o of a value split into magnitude and sign.
NumberText RenderInteger(const ConvSpec& cs, uint64_t magnitude, bool negative, std::string& scratch);
// f F e E g G a A.
NumberText RenderFloat(const ConvSpec& cs, double value, std::string& scratch);
// p: 16 upper-case hex digits.
NumberText RenderPointer(uint64_t value, std::string& scratch);

// The longest prefix of p[0, n) that ends on a whole character: a trailing high surrogate,
// or a trailing UTF-8 sequence that is not complete, is left out.
size_t WholeCharPrefix(const char16_t* p, size_t n);
size_t WholeCharPrefix(const char* p, size_t n);

}  // namespace kp::fmt
