#include <cerrno>
#include <climits>
#include <limits>
#include <clocale>
#include <cstdlib>
#include <string>

#include <locale.h>

#include <platform/win32/wcrt.h>

namespace {

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Reads an optionally signed integer of any base 2..36 (0: by prefix) into a 64-bit
// magnitude; `overflow` once it passed `limit`.  `end` is where the number stopped, or s
// when there was none.
struct Parsed {
  bool negative = false;
  bool overflow = false;
  bool valid = true;
  uint64_t magnitude = 0;
};

Parsed ParseInteger(const char16_t* s, char16_t** end, int base, uint64_t limit) {
  Parsed r;
  const char16_t* p = s;
  if (end) *end = const_cast<char16_t*>(s);
  if (!s || base < 0 || base == 1 || base > 36) {
    r.valid = false;
    errno = EINVAL;
    return r;
  }
  while (kiswspace(*p)) ++p;
  if (*p == u'+' || *p == u'-') r.negative = *p++ == u'-';
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const char16_t* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    if (r.overflow) continue;
    if (r.magnitude > (limit - d) / base) r.overflow = true;
    else r.magnitude = r.magnitude * base + d;
  }
  if (p == digits) return r;  // no digits: 0, end stays at s
  if (end) *end = const_cast<char16_t*>(p);
  return r;
}

template <class T>
T ToSigned(const char16_t* s, char16_t** end, int base) {
  constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<T>::max());
  const Parsed r = ParseInteger(s, end, base, maxPos + 1);
  if (!r.valid) return 0;
  if (r.overflow || (!r.negative && r.magnitude > maxPos)) {
    errno = ERANGE;
    return r.negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  if (r.negative) return static_cast<T>(0 - r.magnitude);  // two's complement; -(max+1) fits
  return static_cast<T>(r.magnitude);
}

template <class T>
T ToUnsigned(const char16_t* s, char16_t** end, int base) {
  const Parsed r = ParseInteger(s, end, base, std::numeric_limits<T>::max());
  if (!r.valid) return 0;
  if (r.overflow) {
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  const T v = static_cast<T>(r.magnitude);
  return r.negative ? static_cast<T>(0 - v) : v;
}

}  // namespace

LONG kwcstol(const char16_t* s, char16_t** end, int base) { return ToSigned<LONG>(s, end, base); }
ULONG kwcstoul(const char16_t* s, char16_t** end, int base) { return ToUnsigned<ULONG>(s, end, base); }
LONGLONG kwcstoll(const char16_t* s, char16_t** end, int base) { return ToSigned<LONGLONG>(s, end, base); }
ULONGLONG kwcstoull(const char16_t* s, char16_t** end, int base) { return ToUnsigned<ULONGLONG>(s, end, base); }
INT _wtoi(const char16_t* s) { return ToSigned<INT>(s, nullptr, 10); }
LONG _wtol(const char16_t* s) { return ToSigned<LONG>(s, nullptr, 10); }
LONGLONG _wtoi64(const char16_t* s) { return ToSigned<LONGLONG>(s, nullptr, 10); }

double kwcstod(const char16_t* s, char16_t** end) {
  if (end) *end = const_cast<char16_t*>(s);
  if (!s) {
    errno = EINVAL;
    return 0.0;
  }
  // The C locale's strtod on an ASCII copy: '.' is the decimal point whatever the process
  // locale, and hexadecimal, infinity and NaN forms are read as the C run time reads them.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const char16_t* p = s;
  while (kiswspace(*p)) ++p;
  std::string ascii;
  for (const char16_t* q = p; *q > 0 && *q < 0x80; ++q) ascii.push_back(static_cast<char>(*q));
  char* stop = nullptr;
  const double v = strtod_l(ascii.c_str(), &stop, cLocale);
  if (stop == ascii.c_str()) return 0.0;
  if (end) *end = const_cast<char16_t*>(p + (stop - ascii.c_str()));
  return v;
}
