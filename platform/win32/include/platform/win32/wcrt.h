// The wide C run time on char16_t: lengths, comparisons, searches, the bounds-checked copies,
// ASCII case mapping, Unicode classification, number conversions, one type-safe wide scan and
// the run time's error texts.  Names avoid glibc's (which work on 32-bit wide characters and the
// process locale).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <platform/win32/basetypes.h>

using errno_t = int;
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef EOF
#define EOF (-1)
#endif

// ---- lengths, comparisons, searches ----
KP_WIN32_API size_t kwcslen(const char16_t* s);
KP_WIN32_API size_t kwcsnlen(const char16_t* s, size_t max);
KP_WIN32_API int kwcscmp(const char16_t* a, const char16_t* b);
KP_WIN32_API int kwcsncmp(const char16_t* a, const char16_t* b, size_t n);
// ASCII folding only (A-Z), as everywhere "ignoring case" is meant.
KP_WIN32_API int _wcsicmp(const char16_t* a, const char16_t* b);
KP_WIN32_API int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n);
KP_WIN32_API const char16_t* kwcschr(const char16_t* s, char16_t c);
KP_WIN32_API const char16_t* kwcsrchr(const char16_t* s, char16_t c);
KP_WIN32_API const char16_t* kwcsstr(const char16_t* s, const char16_t* what);
inline char16_t* kwcschr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(kwcschr(static_cast<const char16_t*>(s), c));
}
inline char16_t* kwcsrchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(kwcsrchr(static_cast<const char16_t*>(s), c));
}
inline char16_t* kwcsstr(char16_t* s, const char16_t* what) {
  return const_cast<char16_t*>(kwcsstr(static_cast<const char16_t*>(s), what));
}

// ---- bounds-checked copies: 0, EINVAL or ERANGE (errno set too); on failure the
// destination, when there is one, is emptied.  wcsncpy_s with _TRUNCATE copies what fits and
// returns STRUNCATE when it had to cut. ----
KP_WIN32_API errno_t wcscpy_s(char16_t* dest, size_t size, const char16_t* src);
KP_WIN32_API errno_t wcsncpy_s(char16_t* dest, size_t size, const char16_t* src, size_t count);
KP_WIN32_API errno_t wcscat_s(char16_t* dest, size_t size, const char16_t* src);
KP_WIN32_API errno_t _wcslwr_s(char16_t* s, size_t size);
KP_WIN32_API errno_t _wcsupr_s(char16_t* s, size_t size);
template <size_t N>
errno_t wcscpy_s(char16_t (&dest)[N], const char16_t* src) {
  return wcscpy_s(dest, N, src);
}
template <size_t N>
errno_t wcsncpy_s(char16_t (&dest)[N], const char16_t* src, size_t count) {
  return wcsncpy_s(dest, N, src, count);
}
template <size_t N>
errno_t wcscat_s(char16_t (&dest)[N], const char16_t* src) {
  return wcscat_s(dest, N, src);
}

// ---- classification: case mapping is ASCII only, as in the default C locale; the classes
// follow the Unicode tables (see wcrt_ctype_table.cpp). ----
KP_WIN32_API char16_t ktowlower(char16_t c);
KP_WIN32_API char16_t ktowupper(char16_t c);
KP_WIN32_API bool kiswspace(char16_t c);
KP_WIN32_API bool kiswdigit(char16_t c);
KP_WIN32_API bool kiswalpha(char16_t c);
KP_WIN32_API bool kiswalnum(char16_t c);

// ---- number conversions (locale-free; leading white space as kiswspace, one sign) ----
KP_WIN32_API LONG kwcstol(const char16_t* s, char16_t** end, int base);
KP_WIN32_API ULONG kwcstoul(const char16_t* s, char16_t** end, int base);
KP_WIN32_API LONGLONG kwcstoll(const char16_t* s, char16_t** end, int base);
KP_WIN32_API ULONGLONG kwcstoull(const char16_t* s, char16_t** end, int base);
KP_WIN32_API double kwcstod(const char16_t* s, char16_t** end);
KP_WIN32_API INT _wtoi(const char16_t* s);
KP_WIN32_API LONG _wtol(const char16_t* s);
KP_WIN32_API LONGLONG _wtoi64(const char16_t* s);

// ---- error texts: the Windows run time's wording for the errno values of this system ----
// Copies the text (cut to fit) into buf; EINVAL for a NULL buffer or a count of 0.
KP_WIN32_API errno_t _wcserror_s(char16_t* buf, size_t count, int errnum);
// A constant text; never NULL.
KP_WIN32_API const char16_t* _wcserror(int errnum);

// ---- the wide scan ----
namespace kp::wscan {

enum class Kind : uint8_t { End, Int8, Int16, Int32, Int64, Float, Double, Char16, Size, Other };

// One argument of swscanf_s, with its type recorded so that a mismatch is an error, not a
// write through the wrong pointer.
struct Arg {
  Kind kind = Kind::End;
  void* ptr = nullptr;
  size_t value = 0;
};

template <class T>
Arg MakeArg(T a) {
  if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_pointer_t<T>;
    void* p = const_cast<std::remove_cv_t<P>*>(a);
    if constexpr (std::is_const_v<P>) return {Kind::Other, p, 0};  // never a target
    else if constexpr (std::is_same_v<P, char16_t>) return {Kind::Char16, p, 0};
    else if constexpr (std::is_same_v<P, float>) return {Kind::Float, p, 0};
    else if constexpr (std::is_same_v<P, double>) return {Kind::Double, p, 0};
    else if constexpr (std::is_integral_v<P> && !std::is_same_v<P, bool> && sizeof(P) == 1) return {Kind::Int8, p, 0};
    else if constexpr (std::is_integral_v<P> && sizeof(P) == 2) return {Kind::Int16, p, 0};
    else if constexpr (std::is_integral_v<P> && sizeof(P) == 4) return {Kind::Int32, p, 0};
    else if constexpr (std::is_integral_v<P> && sizeof(P) == 8) return {Kind::Int64, p, 0};
    else return {Kind::Other, p, 0};
  } else if constexpr (std::is_integral_v<T>) {
    // The size of the buffer before it, in characters.
    return {Kind::Size, nullptr, a < 0 ? 0 : static_cast<size_t>(a)};
  } else {
    return {Kind::Other, nullptr, 0};
  }
}

KP_WIN32_API int Scan(const char16_t* buffer, const char16_t* format, const Arg* args);

}  // namespace kp::wscan

// Scans buffer by format as the run time's secure wide scan does: %[*][width][hh|h|l|ll|I64|w]
// d i u o x X c s [..] n f e g a, and %%.  %s, %c and %[ take the buffer's size in characters
// as the next argument; a text that does not fit fails that conversion.  Integer targets
// must have the size the modifier names (signed or unsigned).  Returns the number of fields
// assigned, or EOF when the input ends before the first conversion.  A wrong argument type
// stops the scan there with errno EINVAL.
template <class... A>
int swscanf_s(const char16_t* buffer, const char16_t* format, A... args) {
  const kp::wscan::Arg list[] = {kp::wscan::MakeArg(args)..., kp::wscan::Arg{}};
  return kp::wscan::Scan(buffer, format, list);
}
