// Locale-free text forms of numbers and dates used by VariantChangeType.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <platform/com/comtypes.h>
#include <platform/win32/winerror.h>

namespace kp::com::detail {

// A parsed or extracted number: exact integers stay integers.
struct Number {
  enum class Kind { kSigned, kUnsigned, kReal } kind = Kind::kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};

// Up to `digits` significant digits, trailing zeros dropped, "1E+20" form for large and
// small magnitudes.
std::u16string FormatReal(double value, int digits);
// S_OK, DISP_E_TYPEMISMATCH for anything but a decimal number, DISP_E_OVERFLOW beyond double.
HRESULT ParseNumber(std::u16string_view text, Number& out);
// "YYYY-MM-DD HH:MM:SS" and its date-only / time-only forms; DISP_E_OVERFLOW out of range.
HRESULT FormatDate(DATE date, std::u16string& out);
HRESULT ParseDate(std::u16string_view text, DATE& out);
// Blanks trimmed at both ends.
std::u16string_view Trim(std::u16string_view text);

}  // namespace kp::com::detail
