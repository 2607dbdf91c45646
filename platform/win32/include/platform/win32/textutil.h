// Text helpers every stand-in shares: the one ASCII case fold behind "ignoring case", and the
// strict UTF-8 <-> UTF-16 conversions used where text crosses into Linux calls.
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp {

constexpr char16_t AsciiToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
constexpr char16_t AsciiToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
constexpr char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Three-way comparison of UTF-16 code units after ASCII folding: <0, 0 or >0.
KP_WIN32_API int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
KP_WIN32_API std::u16string ToLowerAscii(std::u16string_view s);
KP_WIN32_API std::u16string ToUpperAscii(std::u16string_view s);

// Length of a NUL-terminated UTF-16 text; 0 for NULL.
KP_WIN32_API size_t Utf16Length(const char16_t* s);

// Strict conversions: overlong forms, surrogate code points in UTF-8, values above U+10FFFF,
// truncated sequences and lone surrogates in UTF-16 make them return false (out is then
// unspecified).
KP_WIN32_API bool Utf8ToUtf16(std::string_view in, std::u16string& out);
KP_WIN32_API bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Lenient forms for diagnostics only: invalid input becomes U+FFFD.
KP_WIN32_API std::u16string Utf8ToUtf16Lossy(std::string_view in);
KP_WIN32_API std::string Utf16ToUtf8Lossy(std::u16string_view in);

// UTF-8 text made harmless for a terminal or a file of lines: control characters (C0, DEL
// and C1, except those listed in `keep`) become "\xNN" with their code, and so does each byte
// that is not part of valid UTF-8; everything else stays as it is.
KP_WIN32_API std::string EscapeControls(std::string_view utf8, std::string_view keep = {});

}  // namespace kp
