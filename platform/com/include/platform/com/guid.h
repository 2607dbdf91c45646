// Compile-time GUIDs and the binding of an interface id to its C++ type (what __uuidof does
// on the platform's compiler).
#pragma once

#include <type_traits>

#include <platform/win32/basetypes.h>

// What libkp_com exports; everything else in it is hidden.
#define KP_COM_API __attribute__((visibility("default")))

namespace kp::com {

namespace detail {
consteval uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  throw "invalid hex digit in GUID literal";
}
consteval uint32_t HexField(const char* s, int pos, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | HexDigit(s[pos + i]);
  return v;
}
}  // namespace detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", optionally in braces, checked at compile time.
template <size_t N>
consteval GUID MakeGuid(const char (&text)[N]) {
  const char* s = text;
  if (N == 39) {
    if (s[0] != '{' || s[37] != '}') throw "GUID literal: braces expected";
    ++s;
  } else if (N != 37) {
    throw "GUID literal: wrong length";
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "GUID literal: dashes expected";
  GUID g{};
  g.Data1 = detail::HexField(s, 0, 8);
  g.Data2 = static_cast<uint16_t>(detail::HexField(s, 9, 4));
  g.Data3 = static_cast<uint16_t>(detail::HexField(s, 14, 4));
  g.Data4[0] = static_cast<uint8_t>(detail::HexField(s, 19, 2));
  g.Data4[1] = static_cast<uint8_t>(detail::HexField(s, 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(detail::HexField(s, 24 + 2 * i, 2));
  return g;
}

// Specialised for every interface and class through KP_DEFINE_IID / KP_DEFINE_CLSID.
template <class T>
struct UuidTraits;

template <class T>
concept HasUuid = requires { UuidTraits<std::remove_cv_t<T>>::value; };

}  // namespace kp::com

// Binds an interface (or coclass tag type) to its id and defines IID_<Itf>.
#define KP_DEFINE_IID(Itf, text)                                              \
  template <>                                                                 \
  struct kp::com::UuidTraits<Itf> {                                           \
    static constexpr GUID value = ::kp::com::MakeGuid(text);                  \
  };                                                                          \
  inline constexpr IID IID_##Itf = ::kp::com::UuidTraits<Itf>::value

// A named GUID constant (class ids, library ids, categories).
#define KP_DEFINE_GUID(name, text) inline constexpr GUID name = ::kp::com::MakeGuid(text)

// __uuidof(Type): the id bound to an interface type (a type name; pointers are looked through).
#define KP_UUIDOF(T) (::kp::com::UuidTraits<std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<T>>>>::value)
#ifndef __uuidof
#define __uuidof(T) KP_UUIDOF(T)
#endif
