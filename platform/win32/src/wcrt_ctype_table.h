// The classification table behind kiswalpha / kiswdigit (generated, see wcrt_ctype_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kp::wctype {

constexpr uint8_t kAlpha = 1;
constexpr uint8_t kDigit = 2;

struct Range {
  char16_t lo;
  char16_t hi;
  uint8_t kind;
};

extern const Range kRanges[];
extern const size_t kRangeCount;

}  // namespace kp::wctype
