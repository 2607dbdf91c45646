#include "vartext.h"

#include <cctype>
#include <charconv>
#include <algorithm>
#include <cmath>

#include <platform/win32/format.h>
#include <platform/win32/systime.h>

namespace kp::com::detail {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ASCII only: any other unit makes the text no number.
bool Narrow(std::u16string_view text, std::string& out) {
  out.clear();
  for (char16_t c : text) {
    if (c >= 0x80) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::u16string_view t, size_t pos, size_t n, int& out) {
  if (pos + n > t.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(t[i])) return false;
    out = out * 10 + (t[i] - u'0');
  }
  return true;
}

bool ParseTime(std::u16string_view t, SYSTEMTIME& st) {
  int h, m, s;
  if (t.size() != 8 || t[2] != u':' || t[5] != u':') return false;
  if (!Digits(t, 0, 2, h) || !Digits(t, 3, 2, m) || !Digits(t, 6, 2, s)) return false;
  if (h > 23 || m > 59 || s > 59) return false;
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(m);
  st.wSecond = static_cast<WORD>(s);
  return true;
}

bool ParseDay(std::u16string_view t, SYSTEMTIME& st) {
  int y, mo, d;
  if (t.size() != 10 || t[4] != u'-' || t[7] != u'-') return false;
  if (!Digits(t, 0, 4, y) || !Digits(t, 5, 2, mo) || !Digits(t, 8, 2, d)) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  return true;
}

// For a number too large or too small for a double: true when it is too large, judged by
// the decimal exponent of its first significant digit.
bool IsHuge(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  int64_t exp10 = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), exp10);
    // Far beyond any double either way; kept small so that adding the magnitude cannot overflow.
    if (r.ec == std::errc::result_out_of_range || exp10 > INT32_MAX) exp10 = INT32_MAX;
    if (negative) exp10 = -exp10;
  }
  const std::string_view mantissa = s.substr(0, e);
  const size_t dot = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const int64_t magnitude = first < dot ? static_cast<int64_t>(dot - first) : -static_cast<int64_t>(first - dot - 1);
  return magnitude + exp10 > 0;
}

}  // namespace

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string FormatReal(double value, int digits) {
  if (value == 0) return u"0";  // negative zero too
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, digits);
  std::u16string out;
  for (const char* p = buf; p != r.ptr; ++p) out.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
  return out;
}

HRESULT ParseNumber(std::u16string_view text, Number& out) {
  std::string s;
  if (!Narrow(Trim(text), s) || s.empty()) return DISP_E_TYPEMISMATCH;
  const bool negative = s[0] == '-';
  const size_t body = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (body == s.size() || !(std::isdigit(static_cast<unsigned char>(s[body])) || s[body] == '.'))
    return DISP_E_TYPEMISMATCH;  // no "inf", "nan" or double signs
  const char* first = s.data() + body;
  const char* last = s.data() + s.size();
  // Integers are kept exact when they fit 64 bits.
  if (negative) {
    int64_t v = 0;
    auto r = std::from_chars(s.data(), last, v);
    if (r.ec == std::errc() && r.ptr == last) {
      out = {Number::Kind::kSigned, v, 0, 0};
      return S_OK;
    }
  } else {
    uint64_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) {
      out = {Number::Kind::kUnsigned, 0, v, 0};
      return S_OK;
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::general);
  if (r.ptr != last) return DISP_E_TYPEMISMATCH;
  if (r.ec == std::errc::result_out_of_range) {
    if (IsHuge(std::string_view(first, last))) return DISP_E_OVERFLOW;
    d = 0;  // underflow reads as zero
  } else if (r.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  out = {Number::Kind::kReal, 0, 0, negative ? -d : d};
  return S_OK;
}

HRESULT FormatDate(DATE date, std::u16string& out) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return DISP_E_OVERFLOW;
  const bool noTime = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  const bool noDay = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  if (noDay)
    out = kp::Format(u"%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  else if (noTime)
    out = kp::Format(u"%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  else
    out = kp::Format(u"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                     st.wSecond);
  return S_OK;
}

HRESULT ParseDate(std::u16string_view text, DATE& out) {
  text = Trim(text);
  SYSTEMTIME st{1899, 12, 0, 30, 0, 0, 0, 0};
  bool ok = false;
  if (text.size() == 8) {
    ok = ParseTime(text, st);
  } else if (text.size() == 10) {
    ok = ParseDay(text, st);
  } else if (text.size() == 19 && text[10] == u' ') {
    ok = ParseDay(text.substr(0, 10), st) && ParseTime(text.substr(11), st);
  }
  if (!ok) return DISP_E_TYPEMISMATCH;
  DATE d = 0;
  if (!SystemTimeToVariantTime(&st, &d)) return DISP_E_OVERFLOW;
  out = d;
  return S_OK;
}

}  // namespace kp::com::detail
