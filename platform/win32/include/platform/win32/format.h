// printf-style formatting with the Windows conventions, checked at run time instead of
// trusting a va_list.  Every printf-like call of the stand-ins goes through FormatInto.
//
// Conversions of the wide formatter (FormatInto / Format / swprintf_s ...):
//   %s %ls %ws      wide string          %hs %S        narrow string (UTF-8, bad bytes U+FFFD)
//   %c %lc %wc      wide character       %hc %C        narrow character
//   %d %i %u %x %X %o  integers, with h (16-bit), hh (8-bit), none / l / I32 (32-bit),
//                   ll / I64 / I / z / j / t (64-bit)
//   %f %F %e %E %g %G %a %A  double (l and L accepted, both mean double)
//   %p              pointer as 16 upper-case hex digits, no 0x
//   %%              a percent sign
//   flags - + 0 space #, width and precision (each may be * to take an integer argument).
// The narrow formatter (FormatIntoA / FormatA / sprintf_s ...) writes UTF-8 and swaps the
// defaults: %s and %c take narrow text, %S %ls %ws / %C %lc %wc wide text.
//
// Argument checking:
//   - An integer (any integer type, bool, an enum, a char or char16_t) is accepted by
//     d i u x X o and c when its value fits the conversion's width read as signed or as
//     unsigned: for 32 bits anything in [INT32_MIN, UINT32_MAX].  It is then cut to that
//     width and printed signed (d i) or unsigned (u x X o), so a DWORD with the top bit set
//     prints through %d as the negative int32, and -1 through %x as ffffffff.  An int64 whose
//     value fits 32 bits is fine for %d; one that does not is an error.
//   - %c also takes a char16_t or char as the character it is; an integer must fit 16 bits
//     (wide %c) or 8 bits (narrow %c).
//   - %s takes only strings of its own width; NULL pointers (and nullptr) print "(null)".
//   - %p takes any pointer (C strings included), nullptr, or an integer.
//   - Floating conversions take only float or double.
//   - A wrong type, a value that does not fit, a missing or surplus argument, an unknown or
//     malformed conversion, %n (never supported) or a width / precision above
//     kMaxFormatWidth are errors.  FormatInto then returns false and `out` holds the text up
//     to the fault followed by a marker such as
//       <format error: %d needs an integer, got a wide string>
//     It never throws (except std::bad_alloc) and never reads past its arguments.
//   - A precision on a string counts units of the argument's own encoding (UTF-16 units or
//     bytes) and never splits a surrogate pair or a UTF-8 sequence; C strings are read no
//     further than the precision.
//
// Extension point: a string class passes to %s without a cast when its namespace declares
//     kp::FormatArg FormatArgOf(const MyString& s);   // e.g. return std::u16string_view(...)
// which FormatArg finds by argument-dependent lookup.  The returned FormatArg may point into
// `s`; it is used only while the formatting call runs.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <platform/win32/basetypes.h>

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif

namespace kp {

class FormatArg;

namespace detail {
template <class T>
concept FormatCharType = std::same_as<T, char> || std::same_as<T, char16_t>;
// Integer types the formatter takes; the other character types (UTF-8 and UTF-32 units and
// the platform's 32-bit wide character) have no Windows counterpart and are refused.
template <class T>
concept AcceptedInteger =
    std::same_as<T, bool> || std::same_as<T, char> || std::same_as<T, char16_t> || std::same_as<T, signed char> ||
    std::same_as<T, unsigned char> || std::same_as<T, short> || std::same_as<T, unsigned short> ||
    std::same_as<T, int> || std::same_as<T, unsigned> || std::same_as<T, long> || std::same_as<T, unsigned long> ||
    std::same_as<T, long long> || std::same_as<T, unsigned long long>;
template <class T>
concept HasFormatArgOf = requires(const T& v) {
  { FormatArgOf(v) } -> std::same_as<FormatArg>;
};
}  // namespace detail

// One argument of a formatting call, type-erased.  Cheap to copy; strings are not copied,
// so a FormatArg must not outlive what it was built from.
class KP_WIN32_API FormatArg {
 public:
  enum class Kind : uint8_t {
    kInteger,
    kBool,
    kWideChar,
    kNarrowChar,
    kFloat,
    kWideString,
    kNarrowString,
    kPointer,
    kNullPointer,
  };
  static constexpr size_t kUntilNul = static_cast<size_t>(-1);

  template <detail::AcceptedInteger T>
  FormatArg(T v) : bytes_(sizeof(T)), signed_(std::is_signed_v<T>) {
    if constexpr (std::same_as<T, bool>) {
      kind_ = Kind::kBool;
    } else if constexpr (std::same_as<T, char16_t>) {
      kind_ = Kind::kWideChar;
    } else if constexpr (std::same_as<T, char>) {
      kind_ = Kind::kNarrowChar;
    } else {
      kind_ = Kind::kInteger;
    }
    bits_ = static_cast<uint64_t>(v);  // two's complement, sign-extended
  }
  template <class T>
    requires(std::integral<T> && !detail::AcceptedInteger<T>) || std::same_as<T, long double>
  FormatArg(T) = delete;  // convert explicitly

  template <class E>
    requires std::is_enum_v<E>
  FormatArg(E e) : FormatArg(static_cast<std::underlying_type_t<E>>(e)) {}

  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}

  FormatArg(const char16_t* s) : FormatArg(Kind::kWideString, s, kUntilNul) {}
  FormatArg(const char* s) : FormatArg(Kind::kNarrowString, s, kUntilNul) {}
  FormatArg(std::u16string_view s) : FormatArg(Kind::kWideString, s.data(), s.size()) {}
  FormatArg(std::string_view s) : FormatArg(Kind::kNarrowString, s.data(), s.size()) {}
  FormatArg(const std::u16string& s) : FormatArg(Kind::kWideString, s.data(), s.size()) {}
  FormatArg(const std::string& s) : FormatArg(Kind::kNarrowString, s.data(), s.size()) {}

  template <class T>
    requires(!detail::FormatCharType<std::remove_cv_t<T>> && !std::is_function_v<T>)
  FormatArg(T* p) : kind_(Kind::kPointer), pointer_(p) {}
  FormatArg(std::nullptr_t) : kind_(Kind::kNullPointer) {}

  template <class T>
    requires detail::HasFormatArgOf<T>
  FormatArg(const T& v) : FormatArg(FormatArgOf(v)) {}

  // Reading side, for the formatter.
  Kind kind() const { return kind_; }
  // Integers, bools and characters: the value sign-extended to 64 bits, its type's size.
  uint64_t bits() const { return bits_; }
  bool isSigned() const { return signed_; }
  unsigned bytes() const { return bytes_; }
  double floatValue() const { return float_; }
  const void* pointer() const { return pointer_; }
  // Strings: data (NULL for a NULL C string) and length in units, or kUntilNul.
  const void* stringData() const { return pointer_; }
  size_t stringSize() const { return size_; }

 private:
  FormatArg(Kind k, const void* data, size_t size) : kind_(k), pointer_(data), size_(size) {}

  Kind kind_;
  uint8_t bytes_ = 0;
  bool signed_ = false;
  uint64_t bits_ = 0;
  double float_ = 0;
  const void* pointer_ = nullptr;
  size_t size_ = 0;
};

// Widths and precisions above this are refused rather than producing huge texts.
inline constexpr int kMaxFormatWidth = 1 << 20;

// Replaces `out` with the formatted text.  False on a format error (see above).
KP_WIN32_API bool FormatInto(std::u16string& out, std::u16string_view fmt, std::span<const FormatArg> args);
// The same with narrow UTF-8 format and output.
KP_WIN32_API bool FormatIntoA(std::string& out, std::string_view fmt, std::span<const FormatArg> args);

template <class... A>
std::u16string Format(std::u16string_view fmt, const A&... args) {
  std::u16string out;
  if constexpr (sizeof...(A) == 0) {
    FormatInto(out, fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    FormatInto(out, fmt, list);
  }
  return out;
}

template <class... A>
std::string FormatA(std::string_view fmt, const A&... args) {
  std::string out;
  if constexpr (sizeof...(A) == 0) {
    FormatIntoA(out, fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    FormatIntoA(out, fmt, list);
  }
  return out;
}

namespace detail {
// The buffer calls' shared logic: formats, then copies into buf by the rules of the
// _s functions (see swprintf_s / _snwprintf_s below), setting errno as they do.
KP_WIN32_API int PrintToBuffer(char16_t* buf, size_t size, size_t count, const char16_t* fmt,
                               std::span<const FormatArg> args);
KP_WIN32_API int PrintToBuffer(char* buf, size_t size, size_t count, const char* fmt, std::span<const FormatArg> args);
KP_WIN32_API int PrintLength(const char16_t* fmt, std::span<const FormatArg> args);
KP_WIN32_API int PrintLength(const char* fmt, std::span<const FormatArg> args);

// `count` value meaning "no count: the result must fit the buffer".
inline constexpr size_t kNoCount = static_cast<size_t>(-2);

template <class Ch, class... A>
int Print(Ch* buf, size_t size, size_t count, const Ch* fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return PrintToBuffer(buf, size, count, fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return PrintToBuffer(buf, size, count, fmt, list);
  }
}
template <class Ch, class... A>
int Length(const Ch* fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return PrintLength(fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return PrintLength(fmt, list);
  }
}
}  // namespace detail

}  // namespace kp

// Returns the characters written without the NUL.  When the result does not fit `count`
// units with its NUL, buf[0] = 0, errno = ERANGE and -1; on a format error or a NULL
// buffer or format, buf[0] = 0 (when there is a buffer), errno = EINVAL and -1.
template <class... A>
int swprintf_s(char16_t* buf, size_t count, const char16_t* fmt, const A&... args) {
  return kp::detail::Print(buf, count, kp::detail::kNoCount, fmt, args...);
}
template <size_t N, class... A>
int swprintf_s(char16_t (&buf)[N], const char16_t* fmt, const A&... args) {
  return kp::detail::Print(buf, N, kp::detail::kNoCount, fmt, args...);
}

// Writes at most `count` characters.  With count == _TRUNCATE: as much as fits with the
// NUL, -1 when the result was cut.  Otherwise a result cut to `count` returns -1, and when
// min(result, count) does not fit the buffer with its NUL it is as for swprintf_s (ERANGE).
// A cut never splits a surrogate pair.
template <class... A>
int _snwprintf_s(char16_t* buf, size_t sizeOfBuffer, size_t count, const char16_t* fmt, const A&... args) {
  return kp::detail::Print(buf, sizeOfBuffer, count, fmt, args...);
}
template <size_t N, class... A>
int _snwprintf_s(char16_t (&buf)[N], size_t count, const char16_t* fmt, const A&... args) {
  return kp::detail::Print(buf, N, count, fmt, args...);
}

// Length of the result without the NUL; -1 (errno EINVAL) on a format error.
template <class... A>
int _scwprintf(const char16_t* fmt, const A&... args) {
  return kp::detail::Length(fmt, args...);
}

// Narrow twins (UTF-8); a cut never splits a UTF-8 sequence.
template <class... A>
int sprintf_s(char* buf, size_t count, const char* fmt, const A&... args) {
  return kp::detail::Print(buf, count, kp::detail::kNoCount, fmt, args...);
}
template <size_t N, class... A>
int sprintf_s(char (&buf)[N], const char* fmt, const A&... args) {
  return kp::detail::Print(buf, N, kp::detail::kNoCount, fmt, args...);
}
template <class... A>
int _snprintf_s(char* buf, size_t sizeOfBuffer, size_t count, const char* fmt, const A&... args) {
  return kp::detail::Print(buf, sizeOfBuffer, count, fmt, args...);
}
template <size_t N, class... A>
int _snprintf_s(char (&buf)[N], size_t count, const char* fmt, const A&... args) {
  return kp::detail::Print(buf, N, count, fmt, args...);
}
template <class... A>
int _scprintf(const char* fmt, const A&... args) {
  return kp::detail::Length(fmt, args...);
}
