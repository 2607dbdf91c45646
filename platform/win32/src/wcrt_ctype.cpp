#include <algorithm>

#include <platform/win32/textutil.h>
#include <platform/win32/wcrt.h>

#include "wcrt_ctype_table.h"

char16_t ktowlower(char16_t c) { return kp::AsciiToLower(c); }
char16_t ktowupper(char16_t c) { return kp::AsciiToUpper(c); }

// The space set: TAB..CR, SPACE, and the Unicode space, line and paragraph separators
// (Zs, Zl, Zp).  That is Unicode's White_Space without U+0085 (NEL); U+200B and U+FEFF are
// format characters, not spaces.
bool kiswspace(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

uint8_t KindOf(char16_t c) {
  using kp::wctype::kRanges;
  const auto* end = kRanges + kp::wctype::kRangeCount;
  const auto* it = std::upper_bound(kRanges, end, c, [](char16_t v, const kp::wctype::Range& r) { return v < r.lo; });
  if (it == kRanges) return 0;
  --it;
  return c <= it->hi ? it->kind : 0;
}

}  // namespace

bool kiswdigit(char16_t c) { return KindOf(c) == kp::wctype::kDigit; }
bool kiswalpha(char16_t c) { return KindOf(c) == kp::wctype::kAlpha; }
bool kiswalnum(char16_t c) { return KindOf(c) != 0; }
